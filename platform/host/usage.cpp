// The text of `onel --help`.
#include "platform/host/usage.h"

namespace host {

std::string machineHelp() {
    return R"(usage: onel [--NAME=VALUE ...] [SWITCH ...]
       onel --help | --version

onel is a one-liner wall door for a bulletin-board system, run on an emulated DOS PC. The BBS
starts it in the folder that holds ONEL.DAT; the caller's details come from the drop file
HLXDOOR.DA<node> in the folder HALCYONIX names, and the emulated PC's COM ports are wired to the
caller's line by the machine variables below. Without a drop file the call is local.

Switches (each argument one switch: / or -, the letter, then the value; /C2, /C:2 and -c:2 are
the same; switches override the drop file):
  /A          no ANSI colour, whatever the drop file says
  /B          locked baud rate: sending waits for the modem's CTS
  /C:n        COM port n (1-4), not local
  /F          run remote without a FOSSIL driver
  /I:i:nnnn   interrupt line i (hex digit) and UART base port nnnn (four hex digits), not local
  /K          ignore carrier detect
  /L          local mode (not with /C or /I)
  /N:n        node n (0-9): the files HLXDOOR.DAn and HALCYON.CFn
  /P:dir      directory of the drop file (default: HALCYONIX)
  /Q          quiet: no bell on the local speaker
  /T:n        time limit of n minutes from now, at most 60
  /?          the door's switch help, then exit code 0
Arguments beginning with -- are the machine's own: --help (this text), --version and the
machine settings below as --NAME=VALUE, which win over the environment: --com1= .. --com4=,
--video=, --console=, --clock-rate=, --clock-start=, --dropfile=, --folder=, --log=
(--com1=tcp:127.0.0.1:5000,raw is ONEL_COM1=tcp:127.0.0.1:5000,raw).

Machine variables (environment; values in any case):
  ONEL_COM1..ONEL_COM4  the line of that COM port: stdio, fd:N, tcp:HOST:PORT,
                        listen:[HOST:]PORT (HOST 127.0.0.1 unless given), pty, or a device
                        path; options ,telnet ,raw ,utf8 (a caller on a UTF-8 terminal)
                        ,utf8=auto (ask the terminal) ,utf8in (code page 437 out, typing
                        read as UTF-8 where valid) ,del (DEL stays DEL, not BS) ,irq=N
  ONEL_VIDEO            vga, ega, cga or mda (default vga)
  ONEL_CONSOLE          tty (the controlling terminal), none (no local screen), or
                        listen:PATH (served on a Unix socket at PATH for onel-console);
                        headless with a line, served in $XDG_RUNTIME_DIR/onel anyway
  ONEL_CLOCK_RATE       the emulated clock runs this many times faster (up to 100000)
  ONEL_CLOCK_START      HH:MM, the emulated time of day at start
  ONEL_DROPFILE         the path of a DOOR32.SYS or DOOR.SYS the BBS wrote (relative: from
                        the folder onel was started in), served to the door as its own
                        drop file; ONEL_COM1=dropfile,OPTIONS adds line options to the
                        line a DOOR32.SYS names
  ONEL_FOLDER           the door's folder, entered at start: ONEL.DAT, the logo and the
                        help file are there (default: the folder onel was started in)
  ONEL_LOG              the file the machine's messages go to (appended; relative: in the
                        door's folder); default standard error, or onel.log in the door's
                        folder when standard error is the caller's line (a stdio line on
                        the BBS's pseudo-terminal)
A value that does not parse stops onel before the door starts, with exit code 64.

Exit codes:
  0         normal end: quit, switch help, lost carrier, inactivity, time used up
  1         thrown out by the sysop
  2         hung up by the sysop; also a malformed switch
  3..8      a bad /T, /C, /L, /I or /N switch (5 also: access denied on a file)
  9         remote call but no FOSSIL driver (use /F)
  64        the machine refused to start: a machine variable that does not parse, a line that
            cannot be opened, a console that cannot be served, a drop file ONEL_DROPFILE
            names that cannot be used, a folder that cannot be entered, a log that
            cannot be opened, an unknown -- argument, or a local call with no local
            keyboard
  33        a file stayed locked by another node for more than 10 seconds, or the wall is on
            a file system that keeps no locks
  100, 101  runtime I/O error on a file (read, write); 2, 3, 5: not found, path, denied
  255       Ctrl-Break (Ctrl-C) at the local keyboard, or SIGINT, SIGTERM or SIGHUP (or
            SIGQUIT, SIGUSR1, SIGALRM and the other signals that would end onel); a SIGHUP
            once the lines have no carrier, or any signal after the exit code is decided,
            leaves the exit code as it is

See onel(1) for the whole guide: man onel (before installing: man -l doc/onel.1).
)";
}

} // namespace host
