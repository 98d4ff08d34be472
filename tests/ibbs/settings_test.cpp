// The settings file beside ONEL.DAT: the keys read, relative paths taken from the file's folder,
// defaults filled, and each kind of mistake named with its line.
#include "ibbs/settings.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

namespace {

const std::string complete = "# the link to FSX_DAT\n"
                             "area = FSX_DAT\n"
                             "address = 21:1/100@fsxnet\n"
                             "bbs = Caf\xC3\xA9 BBS\n"
                             "inbound = ../export\n"
                             "area-path = /srv/msg/FSX_DAT\n"
                             "area-type = msg\n";

TEST(IbbsSettings, KeysReadPathsFromTheFilesFolderDefaultsFilled) {
    fake::ScratchFolder folder{"onel-ibbs-settings"};
    fake::writeFile(folder.path / "onel-ibbs.conf", complete);
    ibbs::Settings settings;
    ASSERT_EQ(ibbs::loadSettings((folder.path / "onel-ibbs.conf").string(), settings), "");
    EXPECT_EQ(settings.area, "FSX_DAT");
    EXPECT_EQ(ibbs::formatAddress(settings.address), "21:1/100");
    EXPECT_EQ(settings.bbsName, "Caf\x82 BBS"); // code page 437
    EXPECT_EQ(settings.inbound, (folder.path.parent_path() / "export").string());
    EXPECT_EQ(settings.areaPath, "/srv/msg/FSX_DAT");
    EXPECT_EQ(settings.origin, settings.bbsName);
    EXPECT_EQ(settings.logPath, (folder.path / "onel-ibbs.log").string());
    EXPECT_EQ(settings.wallFolder, folder.path.string());
}

TEST(IbbsSettings, MistakesAreNamed) {
    const std::pair<std::string, std::string> cases[] = {
        {complete + "colour = blue\n", "line 8: unknown key \"colour\""},
        {complete + "just words\n", "line 8: no \"key = value\""},
        {"address = 21/1\n", "line 1: \"21/1\" is no address"},
        {complete + "area-type = mbox\n", "line 8: area-type \"mbox\" is neither msg nor jam"},
        {complete + "packet-password = ninechars\n", "at most 8 characters"},
        {"address = 21:1/1\nbbs = B\ninbound = i\narea-path = p\n", "area (the echo's tag"},
        {"area = X\nbbs = B\ninbound = i\narea-path = p\n", "address is missing"},
        {"area = X\naddress = 21:1/1\ninbound = i\narea-path = p\n", "bbs (the BBS name)"},
        {"area = X\naddress = 21:1/1\nbbs = B\ninbound = i\n", "inbound and area-path"},
    };
    fake::ScratchFolder folder{"onel-ibbs-settings"};
    for (const auto& [text, problem] : cases) {
        fake::writeFile(folder.path / "onel-ibbs.conf", text);
        ibbs::Settings settings;
        EXPECT_NE(
            ibbs::loadSettings((folder.path / "onel-ibbs.conf").string(), settings).find(problem),
            std::string::npos)
            << text;
    }
    ibbs::Settings settings;
    EXPECT_NE(ibbs::loadSettings((folder.path / "missing.conf").string(), settings), "");
}

} // namespace
