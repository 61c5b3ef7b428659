/*
 * Finds keys and string values in the text of a Windows registry export, given directly or read
 * from the file that VANTOR_REGISTRY names. A lookup takes a root and a path and yields either a
 * key to read from or nothing, so the result is asserted before it is used.
 */
#include "platform/Registry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using test::EnvGuard;
using test::TempDir;
using test::WriteFile;

// A raw string, so backslashes stand as in a real export: the doubled ones in ClientPath are
// escapes for single ones. The hex value runs over two lines, and the reader must get past both to
// reach ProfileType.
const char* const kFile = R"(Windows Registry Editor Version 5.00

; a comment
[HKEY_LOCAL_MACHINE\Software\QVR\Vantor]
"ServerPath"="/srv/vantor/server"
"ClientPath"="C:\\Cli\\"
"Quoted"="say \"hi\""
"Number"=dword:00000001
"Binary"=hex:01,02,\
  03,04
"ProfileType"="1"
@="default"

[HKEY_LOCAL_MACHINE\Software\QVR\Vantor\Sub]
"ServerPath"="elsewhere"

[HKEY_CLASSES_ROOT\CounterS.Class1]
"Library"="/opt/vantor/plugins/libcounters.so"
)";

TEST(Registry, FindsKeysAndStringValues) {
    // Neither the path nor the value names depend on case.
    auto key = FindRegistryKey(kFile, kHKeyLocalMachine, "software\\qvr\\VANTOR");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("serverpath"), "/srv/vantor/server");
    EXPECT_EQ(key->ReadString("ClientPath"), "C:\\Cli\\");
    EXPECT_EQ(key->ReadString("Quoted"), "say \"hi\"");
    EXPECT_EQ(key->ReadString("ProfileType"), "1");
    // The empty name reads the key's default value, written as @ in the file.
    EXPECT_EQ(key->ReadString(""), "default");
    EXPECT_FALSE(key->ValueExists("Number")); // only string values are kept
    EXPECT_FALSE(key->ValueExists("Binary"));
    // A missing value reads as empty, so only ValueExists tells it from one that is stored empty.
    EXPECT_EQ(key->ReadString("Missing"), "");

    auto classes = FindRegistryKey(kFile, kHKeyClassesRoot, "CounterS.Class1");
    ASSERT_TRUE(classes);
    EXPECT_EQ(classes->ReadString("Library"), "/opt/vantor/plugins/libcounters.so");
    // A parent without a header of its own is not a key, even though keys lie below it.
    EXPECT_FALSE(FindRegistryKey(kFile, kHKeyLocalMachine, "Software\\QVR"));
}

TEST(Registry, OpenReadsTheFileNamedByTheEnvironment) {
    TempDir dir;
    {
        EnvGuard env("VANTOR_REGISTRY", dir / "missing.reg");
        // A missing file means no key, not an exception.
        EXPECT_FALSE(OpenRegistryKey(kHKeyLocalMachine, "Software\\QVR\\Vantor"));
    }
    WriteFile(dir / "utf8.reg", std::string("\xEF\xBB\xBF") + kFile);
    {
        EnvGuard env("VANTOR_REGISTRY", dir / "utf8.reg");
        EXPECT_EQ(RegistryFilePath(), dir / "utf8.reg");
        auto key = OpenRegistryKey(kHKeyLocalMachine, "Software\\QVR\\Vantor");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->ReadString("ServerPath"), "/srv/vantor/server");
    }
    // Windows exports are UTF-16LE with a byte-order mark.
    std::string wide = "\xFF\xFE";
    // The text is plain ASCII, so each byte followed by a zero byte is its UTF-16LE form.
    for (char c : std::string(kFile)) {
        wide += c;
        wide += '\0';
    }
    WriteFile(dir / "utf16.reg", wide);
    {
        EnvGuard env("VANTOR_REGISTRY", dir / "utf16.reg");
        auto key = OpenRegistryKey(kHKeyLocalMachine, "Software\\QVR\\Vantor");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->ReadString("ProfileType"), "1");
    }
    {
        EnvGuard env("VANTOR_REGISTRY", std::nullopt);
        EXPECT_EQ(RegistryFilePath(), "/etc/vantor/registry.reg");
    }
}

} // namespace
} // namespace vantor
