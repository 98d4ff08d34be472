// Posting a one-liner: the typed line behind the coloured marker, the incognito question, and the
// author line of time stamp and name, which the insertion cuts to 40 characters when it stores it.
#include "app/posting.h"

#include "door/records.h"

#include "app/menu.h"
#include "app/onelfile.h"
#include "door/dropfile.h"
#include "platform/dos/dos.h"
#include "term/input.h"

namespace app {

namespace {

constexpr uint8_t postingLimit = 77; // line input takes one more: up to 78 characters
constexpr size_t markerLength = sizeof(door::oneLinerMarker) - 1;

// Two decimal digits, a leading "0" for a value below 10.
void appendTwoDigits(term::Text& text, uint8_t value) {
    text.append(static_cast<uint8_t>('0' + value / 10));
    text.append(static_cast<uint8_t>('0' + value % 10));
}

} // namespace

term::Text timeStamp() {
    pc::TimeOfDay now = pc::getTime();
    term::Text stamp;
    appendTwoDigits(stamp, now.hour);
    stamp.append(":");
    appendTwoDigits(stamp, now.minute);
    return stamp;
}

term::Text authorLine(std::string_view name) {
    term::Text line(door::authorLead);
    line.append(timeStamp().view());
    line.append(door::authorOpener);
    line.append(name);
    line.append(door::authorCloser);
    return line;
}

void postOneLiner() {
    term::print("|09>|15");
    term::Text typed;
    term::inputLine(typed, postingLimit);
    term::Text text(door::oneLinerMarker);
    text.append(typed.view());
    term::print("|09iNCoGNiTo? [|15y|09/|15N|09] >|15");
    mainMenu.lastKey = term::getKey();
    term::newLine();
    bool incognito = mainMenu.lastKey == 'Y' || mainMenu.lastKey == 'y';
    term::Text author = incognito ? authorLine(incognitoName) : authorLine(door::userName().view());
    if (text.length > markerLength) {
        addOneLiner(text, author);
    }
}

} // namespace app
