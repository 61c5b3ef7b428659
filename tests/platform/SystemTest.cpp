/*
 * Covers the thin layer over the operating system: paths and folders, the temporary folder and
 * user name, GUID text, shared libraries and the class names of exceptions. Most checks use the
 * real file system and loader, with temporary folders and scoped environment variables keeping
 * them apart. Failure is mostly reported by a return value, such as false, an empty string or a
 * null pointer, rather than by an exception.
 */
#include "TestSupport.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {
namespace {

using test::EnvGuard;
using test::TempDir;

TEST(Paths, NamesAndFolders) {
    EXPECT_TRUE(IsAbsolutePath("/srv"));
    EXPECT_FALSE(IsAbsolutePath("srv"));
    EXPECT_TRUE(IsNetworkPath("//server/share"));
    EXPECT_FALSE(IsNetworkPath("/srv"));
    EXPECT_EQ(IncludeTrailingPathDelimiter("/srv"), "/srv/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/srv/"), "/srv/");
    // An empty path stays empty; adding a separator would turn it into the root folder.
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
    // The folder part keeps its separator, so folder and name joined give the path again.
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");

    TempDir dir;
    const std::string deep = dir / "x/y/z";
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_FALSE(FileExists(deep));
    test::WriteFile(dir / "file", "1");
    EXPECT_TRUE(FileExists(dir / "file"));
    // "file" is a plain file, so no folder can be made below it.
    EXPECT_FALSE(ForceDirectories(dir / "file/sub"));
    EXPECT_FALSE(ForceDirectories(""));
}

TEST(Paths, ExecutableTempAndUser) {
    EXPECT_TRUE(DirectoryExists(ExecutableFolder()));
    EXPECT_EQ(ExecutableFolder().back(), '/');

    TempDir dir;
    ForceDirectories(dir / "real");
    ::symlink((dir / "real").c_str(), (dir / "link").c_str());
    {
        EnvGuard env("TMPDIR", dir / "link/");
        EXPECT_EQ(TempFolder(), dir / "real"); // canonical, no trailing separator
    }
    {
        EnvGuard env("TMPDIR", dir / "missing");
        // A TMPDIR that does not exist gives an empty result, not some other folder.
        EXPECT_EQ(TempFolder(), "");
    }
    EXPECT_FALSE(UserName().empty());
}

TEST(Guid, RandomVersionFourUpperCase) {
    // The fixed 4 is the version digit, and one of 8, 9, A or B marks the variant.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string g = CreateGuidText();
        EXPECT_TRUE(std::regex_match(g, form)) << g;
        seen.insert(g);
    }
    // The set drops duplicates, so 100 entries mean that no text came twice.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(DynamicLibrary, LoadsAndLooksUpEntries) {
    DynamicLibrary lib(TEST_PLUGIN_FILE);
    ASSERT_TRUE(lib.IsLoaded()) << lib.Error();
    // Symbol returns an untyped address. The cast must match the real signature of the entry, as
    // nothing checks it.
    auto entry = reinterpret_cast<int (*)()>(lib.Symbol("VantorTestEntry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 42);
    EXPECT_EQ(lib.Symbol("NoSuchEntry"), nullptr);

    // Moving hands the loaded library over and leaves the source unloaded, so only one object
    // still holds it.
    DynamicLibrary moved = std::move(lib);
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_TRUE(moved.IsLoaded());

    // A failed load does not throw; the object stays usable, explains itself through Error and
    // finds no symbols.
    DynamicLibrary missing("/no/such/library.so");
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_FALSE(missing.Error().empty());
    EXPECT_EQ(missing.Symbol("x"), nullptr);
    // Libraries get a "lib" prefix and modules do not; both get ".so".
    EXPECT_EQ(LibraryFileName("Rovovovide"), "libRovovovide.so");
    EXPECT_EQ(ModuleFileName("VIRI01S"), "VIRI01S.so");
}

TEST(Errors, ClassNamesForReports) {
    // The program's own classes are reported bare, standard ones with their namespace.
    EXPECT_EQ(ErrorClassName(EConvertError("x")), "EConvertError");
    EXPECT_EQ(ErrorClassName(std::out_of_range("x")), "std::out_of_range");
    EDBEngineError db("x", {{1, "a"}, {2, "b"}});
    EXPECT_EQ(db.Entries().size(), 2u);
}

} // namespace
} // namespace vantor
