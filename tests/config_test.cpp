// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "core/app/config_file.h"
#include "support/record_support.h"

using namespace clocktest;
namespace fs = std::filesystem;

// Checks ConfigFile from text to disk and back: the first test parses a literal, the second sets a
// value, saves and reloads it, and the third covers a missing file and the default path. The last
// one changes environment variables for the whole process and does not restore them.
TEST(ConfigFile, ReadsSectionsKeysAndValuesLeniently) {
    const ConfigFile c = ConfigFile::parse(
        "\xEF\xBB\xBF[central]\r\n"
        "; comment\n"
        "  url = postgresql://bench@db/clocks?sslmode=require&password=a=b  \n"
        "# another comment\n"
        "not a key line\n"
        "[ units ]\n"
        "pattern=^SN-[0-9]{6}$\n"
        "pattern=^X$\n");
    // Only the first equals sign splits key from value, so those inside the URL survive, while the
    // blanks around key and value are dropped.
    EXPECT_EQ(c.get("central", "url"), "postgresql://bench@db/clocks?sslmode=require&password=a=b");
    EXPECT_EQ(c.get("units", "pattern"), "^X$");  // the last of a key given twice
    // The key exists under units only; a lookup does not fall through to another section.
    EXPECT_FALSE(c.get("central", "pattern"));
    EXPECT_FALSE(c.get("missing", "url"));
}

TEST(ConfigFile, SaveKeepsUnknownSettingsAndIsPrivate) {
    record_test::TempDir dir;
    // The test never creates sub, so save has to make the folder itself.
    const fs::path file = dir.path() / "sub" / "clocktest.conf";
    ConfigFile c = ConfigFile::parse("[future]\nknob=7\n");
    c.set("units", "pattern", "^SN\n-1$");  // a line break cannot start a key of its own
    ASSERT_TRUE(c.save(file));
    const ConfigFile back = ConfigFile::load(file);
    EXPECT_TRUE(back.error().empty());
    EXPECT_EQ(back.get("future", "knob"), "7");
    EXPECT_EQ(back.get("units", "pattern"), "^SN -1$");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // It may hold a server's address with a password in it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::directory_iterator(file.parent_path())->path().filename(), "clocktest.conf");
}

TEST(ConfigFile, MissingFileIsEmptyWithoutErrorAndPathFollowsXdg) {
    const ConfigFile c = ConfigFile::load("/nonexistent/clocktest.conf");
    EXPECT_TRUE(c.error().empty());
    EXPECT_FALSE(c.get("central", "url"));
    ::setenv("XDG_CONFIG_HOME", "/etc/xdg-test", 1);
    EXPECT_EQ(ConfigFile::defaultPath(), fs::path("/etc/xdg-test/clocktest/clocktest.conf"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    ::setenv("HOME", "/home/tech", 1);
    // HOME is set too, so the fallback does not depend on who runs the test.
    EXPECT_EQ(ConfigFile::defaultPath(), fs::path("/home/tech/.config/clocktest/clocktest.conf"));
}
