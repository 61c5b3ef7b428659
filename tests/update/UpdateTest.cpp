#include "DbFixture.h"
#include "update/VAZaruDuveNewFileU.h"

#include "batch/BaseBatchSD.h"
#include "platform/DateTime.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <zip.h>

namespace vantor {
namespace {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;
    bool store = false; // no compression (large test libraries)
};

// An archive made with libzip itself.
void MakeZip(const std::string& file, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const ZipEntry& e : entries) {
        // libzip keeps the buffer until the archive is closed (and frees
        // none of no length).
        char* copy =
            e.content.empty() ? nullptr : static_cast<char*>(std::malloc(e.content.size()));
        if (copy)
            std::memcpy(copy, e.content.data(), e.content.size());
        zip_source_t* source = zip_source_buffer(archive, copy, e.content.size(), copy ? 1 : 0);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << e.name;
        if (e.store)
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (e.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// The stamp of a moment, as the file list keeps it.
std::string Stamp(std::time_t t) {
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", std::gmtime(&t));
    return text;
}

// An installation taking part in upgrades: a work library folder with an
// old library, a publish folder, and message boxes answered by a script.
struct Upgrade {
    test::TempDir dir;
    std::string libs = dir / "S_PKG";
    std::string publish = dir / "publish";
    std::string library = libs + "/AbcS.so";
    std::vector<std::string> asked;
    std::vector<MsgResult> answers;
    std::function<void()> beforeAnswer;
    ScopedPromptHandler prompts{[this](const std::string& text, const std::string&, MsgButtons) {
        asked.push_back(text);
        if (beforeAnswer)
            beforeAnswer();
        if (answers.empty())
            return MsgResult::Abort;
        const MsgResult answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }};
    std::optional<test::EnvGuard> registry;
    std::optional<test::EnvGuard> tmp;
    test::EnvGuard alerts{"VANTOR_ALERT_DIR", dir / "alerts"};

    explicit Upgrade(const char* goAhead = "1") {
        fs::create_directories(libs);
        fs::create_directories(publish);
        fs::create_directories(dir / "tmp");
        test::WriteFile(library, "old library");
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, library.c_str(), old, 0);
        std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\QVR\\Vantor]\r\n\"ClientPath\"=\"" +
                          dir.Path() + "/cli\"\r\n\r\n";
        if (goAhead)
            reg += std::string("[HKEY_LOCAL_MACHINE\\Software\\Ulmo\\Fennick]\r\n\"GoAhead\"=\"") +
                   goAhead + "\"\r\n";
        test::WriteFile(dir / "registry.reg", reg);
        registry.emplace("VANTOR_REGISTRY", dir / "registry.reg");
        tmp.emplace("TMPDIR", dir / "tmp");
    }
    std::string AlertFile() const {
        return dir / "alerts/Alert_VAZaruDuveNewFileU_" +
               FormatDateTime("yyyymmdd", Now()) + ".log";
    }
};

TEST(FileUpdate, ReplacesAStaleLibraryWholly) {
    Upgrade u;
    MakeZip(u.publish + "/abcs.so.zip", {{"AbcS.so", "new library"}, {"data/extra.txt", "x"}});
    const std::time_t published = std::time(nullptr) - 60;
    std::string err;
    // The folder of the publish path keeps its case; the name is lowered.
    ASSERT_TRUE(UpdateFile(Stamp(published), u.publish, u.library, true, err)) << err;
    EXPECT_EQ(test::ReadFile(u.library), "new library");
    EXPECT_EQ(test::ReadFile(u.libs + "/data/extra.txt"), "x");
    // The download had a name of its own and is gone.
    EXPECT_TRUE(fs::is_empty(u.dir / "tmp"));
    EXPECT_TRUE(u.asked.empty());
    // No temporary file is left beside the library.
    for (const auto& entry : fs::directory_iterator(u.libs))
        EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos)
            << entry.path();
    // The library now has the archive entry's time (a moment ago), so an
    // older stamp finds it current and nothing is fetched.
    EXPECT_TRUE(UpdateFile("20000101000000", u.publish, u.library, true, err));
}

// The archive with the declared sizes of its first entry raised by extra
// bytes (the entry stored, not compressed).
void RaiseDeclaredSize(const std::string& file, std::uint32_t extra) {
    std::string bytes = test::ReadFile(file);
    const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    for (std::size_t at : {central + 20, central + 24}) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at], 4);
        size += extra;
        std::memcpy(&bytes[at], &size, 4);
    }
    test::WriteFile(file, bytes);
}

TEST(FileUpdate, RefusedArchivesWriteNothing) {
    const std::string zeros(2 << 20, '\0');
    const struct {
        const char* name;
        std::vector<ZipEntry> entries;
        const char* reason;
        // Changes the installation or the archive first.
        std::function<void(Upgrade&)> prepare;
    } cases[] = {
        {"parent", {{"AbcS.so", "new"}, {"../escape.txt", "x"}}, "leaves the destination", nullptr},
        {"absolute", {{"/tmp/escape.txt", "x"}}, "leaves the destination", nullptr},
        {"deep parent", {{"a/../../escape.txt", "x"}}, "leaves the destination", nullptr},
        {"symbolic link", {{"link", "/etc/passwd", true}}, "symbolic link", nullptr},
        {"bomb", {{"AbcS.so", zeros}}, "inflates more than 1000 times", nullptr},
        {"through a linked folder",
         {{"AbcS.so", "new"}, {"plugins/escape.txt", "x"}},
         "would be written through the link",
         [](Upgrade& u) {
             fs::create_directories(u.dir / "elsewhere");
             fs::create_directory_symlink(u.dir / "elsewhere", u.libs + "/plugins");
         }},
        {"a folder where a file goes",
         {{"AbcS.so", "new"}, {"late", "x"}},
         "a folder stands where the archive has the file",
         [](Upgrade& u) { test::WriteFile(u.libs + "/late/inside", "kept"); }},
        // Found only when the files are put in place: the file "twice" is
        // written, then its folder made, so the second one cannot go in;
        // the library already replaced goes back.
        {"a failure after the first file is in place",
         {{"AbcS.so", "new"}, {"twice", "x"}, {"twice/", ""}},
         "twice",
         nullptr},
        {"a declared size larger than the entry",
         {{"AbcS.so", "new library", false, true}},
         "the entry AbcS.so",
         [](Upgrade& u) { RaiseDeclaredSize(u.publish + "/abcs.so.zip", 40); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Upgrade u;
        MakeZip(u.publish + "/abcs.so.zip", c.entries);
        if (c.prepare)
            c.prepare(u);
        std::string err;
        EXPECT_FALSE(UpdateFile(Stamp(std::time(nullptr)), u.publish, u.library, false, err));
        EXPECT_NE(err.find("Unzip new file[" + u.library + "] failed."), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(test::ReadFile(u.library), "old library");
        EXPECT_FALSE(fs::exists(u.dir / "escape.txt"));
        EXPECT_FALSE(fs::exists(u.dir / "elsewhere/escape.txt"));
        EXPECT_FALSE(fs::exists(u.libs + "/link"));
        EXPECT_FALSE(fs::exists(u.libs + "/twice"));
        // Nothing of the update is left beside the library either.
        for (const auto& entry : fs::directory_iterator(u.libs))
            EXPECT_TRUE(entry.path().filename() == "AbcS.so" ||
                        entry.path().filename() == "plugins" || entry.path().filename() == "late")
                << entry.path();
        EXPECT_NE(test::ReadFile(u.AlertFile()).find(err), std::string::npos);
    }
    {
        SCOPED_TRACE("damaged");
        Upgrade u;
        MakeZip(u.publish + "/abcs.so.zip", {{"AbcS.so", std::string(4000, 'n')}});
        const std::string whole = test::ReadFile(u.publish + "/abcs.so.zip");
        test::WriteFile(u.publish + "/abcs.so.zip", whole.substr(0, whole.size() / 2));
        std::string err;
        EXPECT_FALSE(UpdateFile(Stamp(std::time(nullptr)), u.publish, u.library, false, err));
        EXPECT_NE(err.find("Unzip new file"), std::string::npos) << err;
        EXPECT_EQ(test::ReadFile(u.library), "old library");
    }
    {
        SCOPED_TRACE("destination not writable");
        Upgrade u;
        MakeZip(u.publish + "/abcs.so.zip", {{"sub/AbcS.so", "new"}});
        test::WriteFile(u.libs + "/sub", "a file where the folder would go");
        std::string err;
        EXPECT_FALSE(UpdateFile(Stamp(std::time(nullptr)), u.publish, u.library, false, err));
        EXPECT_EQ(test::ReadFile(u.libs + "/sub"), "a file where the folder would go");
    }
}

// Archives as the common tools write them are taken: CMake's (which the
// build uses for the demo's archive) among them.
TEST(FileUpdate, ArchivesOfTheCommonTools) {
    Upgrade u;
    const fs::path staging = u.dir / "staging";
    fs::create_directories(staging);
    test::WriteFile(staging / "AbcS.so", "made by cmake");
    const std::string command = "cd '" + staging.string() + "' && '" + CMAKE_COMMAND +
                                "' -E tar cf '" + u.publish + "/abcs.so.zip' --format=zip AbcS.so";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string err;
    ASSERT_TRUE(UpdateFile(Stamp(std::time(nullptr) + 3600), u.publish, u.library, false, err))
        << err;
    EXPECT_EQ(test::ReadFile(u.library), "made by cmake");
}

// Installations updating the same library at the same moment, in one
// temporary folder: each unpacks its own download.
TEST(FileUpdate, ConcurrentUpdatesKeepTheirOwnDownloads) {
    Upgrade a, b;
    test::EnvGuard tmp("TMPDIR", a.dir / "tmp");
    MakeZip(a.publish + "/abcs.so.zip", {{"AbcS.so", std::string(200000, 'a')}});
    MakeZip(b.publish + "/abcs.so.zip", {{"AbcS.so", std::string(200000, 'b')}});
    for (int round = 0; round < 20; ++round) {
        for (Upgrade* u : {&a, &b}) {
            const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, u->library.c_str(), old, 0);
        }
        std::string errA, errB;
        bool okA = false, okB = false;
        const std::string stamp = Stamp(std::time(nullptr) + 3600);
        std::thread other([&] { okB = UpdateFile(stamp, b.publish, b.library, false, errB); });
        okA = UpdateFile(stamp, a.publish, a.library, false, errA);
        other.join();
        ASSERT_TRUE(okA) << errA;
        ASSERT_TRUE(okB) << errB;
        ASSERT_EQ(test::ReadFile(a.library), std::string(200000, 'a')) << round;
        ASSERT_EQ(test::ReadFile(b.library), std::string(200000, 'b')) << round;
    }
    for (const auto& entry : fs::directory_iterator(a.dir / "tmp"))
        EXPECT_NE(entry.path().extension(), ".zip") << "left in the temporary folder";
}

TEST(FileUpdate, DownloadFailuresAskAndStampsMustParse) {
    Upgrade u;
    std::string err;
    // A missing archive: asked, Retry once (the archive appears meanwhile),
    // then it works.
    u.answers = {MsgResult::Retry};
    u.beforeAnswer = [&] { MakeZip(u.publish + "/abcs.so.zip", {{"AbcS.so", "new library"}}); };
    EXPECT_TRUE(UpdateFile(Stamp(std::time(nullptr)), u.publish, u.library, true, err)) << err;
    ASSERT_EQ(u.asked.size(), 1u);
    EXPECT_EQ(u.asked[0].rfind("DownLoad new file[" + u.library + "] failed. cannot read ", 0), 0u);
    EXPECT_EQ(test::ReadFile(u.library), "new library");

    // Declined (and without a dialog): the failure with its message.
    u.beforeAnswer = nullptr;
    EXPECT_FALSE(
        UpdateFile(Stamp(std::time(nullptr) + 3600), u.dir / "nowhere", u.library, true, err));
    EXPECT_EQ(err.rfind("DownLoad new file[", 0), 0u) << err;
    EXPECT_EQ(u.asked.size(), 2u);

    for (const char* stamp : {"yesterday", "2024013112", "20240231120000", ""}) {
        EXPECT_FALSE(UpdateFile(stamp, u.publish, u.library, false, err)) << stamp;
        EXPECT_NE(err.find("is not a stamp"), std::string::npos) << err;
    }
    // A missing local file must be fetched.
    fs::remove(u.library);
    EXPECT_TRUE(UpdateFile("20000101000000", u.publish, u.library, false, err)) << err;
    EXPECT_EQ(test::ReadFile(u.library), "new library");
    // A network path that needs an update is not touched.
    EXPECT_FALSE(
        UpdateFile(Stamp(std::time(nullptr) + 3600), u.publish, "//fs/pub/AbcS.so", false, err));
    EXPECT_EQ(err, "Net File can't update![//fs/pub/AbcS.so]");

    TVAZaruDuve missing("libNoSuchDownloader.so");
    try {
        missing.CompareFileToDown("20240101000000", u.library);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "function VaZaruDuve.CompareFileToDown not found!");
    }
    std::string message;
    EXPECT_FALSE(missing.VAZaruDuveFile(0, "", "Ulmo", "60", "a", "b", message));
    EXPECT_EQ(message, "function VaZaruDuve.VAZaruDuveFile not found!");
    EXPECT_FALSE(missing.UnZipFilesOrDir("a", "b", message));
    EXPECT_EQ(message, "function VaZaruDuve.UnZipFilesOrDir not found!");
}

TEST(FileUpdate, TheSwitchAndTheFileList) {
    {
        Upgrade u(nullptr);       // no upgrader key
        TQvADOConnection nowhere; // touching the database would raise
        std::string err = "kept";
        EXPECT_TRUE(CheckFileList(u.library, err, nowhere));
        EXPECT_EQ(err, "kept");
        EXPECT_NE(test::ReadFile(u.AlertFile())
                      .find("Read Upgrader Registry Error: No UPGRADER_REGISTRY_PATH"),
                  std::string::npos);
    }
    {
        Upgrade u("0");
        TQvADOConnection nowhere;
        std::string err;
        EXPECT_TRUE(CheckFileList(u.library, err, nowhere));
    }
    Upgrade u;
    test::DbFixture db("", "INSERT INTO FILELIST VALUES ('abcs.so', ' " + u.publish + " ', ' " +
                               Stamp(std::time(nullptr)) + " ');");
    TQvADOConnection connection;
    connection.SetConnectionString(db.ConnectionText());
    MakeZip(u.publish + "/abcs.so.zip", {{"AbcS.so", "new library"}});
    std::string err;
    EXPECT_TRUE(CheckFileList(u.libs + "/Other.so", err, connection)); // not listed
    EXPECT_TRUE(CheckFileList(u.library, err, connection)) << err;     // found as abcs.so
    EXPECT_EQ(test::ReadFile(u.library), "new library");
}

TEST(FileUpdate, TheWorkLibraryLocatorLoadsTheReplacedLibrary) {
    Upgrade u;
    // An old copy of a real module, and a newer one published.
    const std::string module = std::string(TEST_MODULE_DIR) + "/TESTJOBS.so";
    test::WriteFile(u.libs + "/TESTJOBS.so", "not a library at all");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (u.libs + "/TESTJOBS.so").c_str(), old, 0);
    MakeZip(u.publish + "/testjobs.so.zip", {{"TESTJOBS.so", test::ReadFile(module), false, true}});
    test::DbFixture db("", "INSERT INTO FILELIST VALUES ('testjobs.so', '" + u.publish + "', '" +
                               Stamp(std::time(nullptr)) + "');");
    TdmBatch batch;
    batch.dbBatch.SetConnectionString(db.ConnectionText());
    batch.ServiceFolders = {u.libs + "/"};
    std::unique_ptr<TBTSvr> server;
    ASSERT_TRUE(batch.LoadSubServer("TESTJOB", server));
    EXPECT_TRUE(server->Handle.IsLoaded());
    EXPECT_EQ(test::ReadFile(u.libs + "/TESTJOBS.so"), test::ReadFile(module));
}

} // namespace
} // namespace vantor
