#include "BatchFixture.h"
#include "host/DLLBTSvrCtrller.h"
#include "host/DLLSvrFunc.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Restores both registrations after a test changes them.
struct Registrations {
    // The member initialisers take the copies, so an instance must be declared before the test
    // assigns either global; the destructor then also runs when an ASSERT leaves the test early.
    ControllerClass controller = DLLSvrControllerClass;
    BatchModuleClass module = dmBatchClass;
    ~Registrations() {
        DLLSvrControllerClass = controller;
        dmBatchClass = module;
    }
};

class CountingJob : public TdmBatch {
public:
    static int created;
    static int destroyed;
    CountingJob() { ++created; }
    ~CountingJob() override { ++destroyed; }
    void InitBatch() override {
        TdmBatch::InitBatch();
        SetBatchID("COUNT");
    }
};
int CountingJob::created = 0;
int CountingJob::destroyed = 0;

TEST(Controller, RegistrationsAndExactErrors) {
    Registrations saved;
    ASSERT_NE(DLLSvrControllerClass, nullptr); // registered when the code loaded
    {
        // The caller owns the returned controller, hence the unique_ptr.
        std::unique_ptr<TDLLBaseSvrController> controller(GetSvrController());
        EXPECT_NE(dynamic_cast<TDLLBTSvrCtrller*>(controller.get()), nullptr);
    }
    DLLSvrControllerClass = nullptr;
    try {
        GetSvrController();
        ADD_FAILURE() << "no error without a controller class";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "QVR DLL Internal Error :\rNot Assign \"DLLSvrControllerClass\" varible");
    }

    dmBatchClass = nullptr;
    TDLLBTSvrCtrller controller;
    EXPECT_EQ(controller.GetResultCodes(), u"-1");
    EXPECT_EQ(controller.GetResultText(), u"Com Does not Execute!");
    try {
        // An empty request is enough here: the missing class is reported before the lack of
        // arguments matters.
        controller.Execute(Variant::ArrayOf({}));
        ADD_FAILURE() << "no error without a data-module class";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "QVR DLL Internal Error :\rNot Assign \"dmBatchClass\" varible");
    }
    // The failed Execute leaves no module behind, so the result text is still the one from before
    // the first run.
    EXPECT_EQ(controller.BatchModule, nullptr);
    EXPECT_EQ(controller.GetResultText(), u"Com Does not Execute!");
}

TEST(Controller, ReusesItsDataModuleUntilReleased) {
    Registrations saved;
    test::Installation install("INSERT INTO ADMMF VALUES ('U1', 'Alice', 'G1');");
    dmBatchClass = [] { return std::unique_ptr<TBatchJob>(std::make_unique<CountingJob>()); };
    CountingJob::created = CountingJob::destroyed = 0;
    {
        TDLLBTSvrCtrller controller;
        const Variant request = test::Request("Q1", "C1", "U1", test::JobParams(), "COMP01", "R1");
        controller.Execute(request);
        TBatchJob* first = controller.BatchModule.get();
        EXPECT_EQ(controller.GetResultText(),
                  u"未指定SQL命令; Commits: 0 Records, RollBacks: 0 Records; ");
        EXPECT_EQ(controller.GetResultCodes(), u"E;-1; E;-1; ");
        controller.Execute(request);
        EXPECT_EQ(controller.BatchModule.get(), first);
        EXPECT_EQ(controller.GetResultCodes(), u"E;-1; E;-1; "); // the second run starts empty
        EXPECT_EQ(CountingJob::created, 1);
        controller.ReleaseBatch();
        controller.ReleaseBatch();
        EXPECT_EQ(CountingJob::destroyed, 1);
        EXPECT_EQ(controller.GetResultCodes(), u"-1");
        controller.Execute(request);
        EXPECT_EQ(CountingJob::created, 2);
    }
    EXPECT_EQ(CountingJob::destroyed, 2); // the controller frees what it holds
}

TEST(Controller, ABrokenByteSpoilsOnlyItself) {
    TDLLBTSvrCtrller controller;
    auto job = std::make_unique<CountingJob>();
    job->AddError("Item \xFF\xFE中 missing");
    controller.BatchModule = std::move(job);
    EXPECT_EQ(controller.GetResultText(), u"Item \uFFFD\uFFFD中 missing; ");
}

TEST(Controller, LoadSubServerSearchesTheServiceFolders) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "first");
    std::filesystem::create_directories(dir / "second");
    // Only the second folder gets the module, so the search must go on past a folder without it.
    // The id TESTJOB maps to the file TESTJOBS.so.
    std::filesystem::copy_file(std::string(TEST_MODULE_DIR) + "/TESTJOBS.so",
                               dir / "second/TESTJOBS.so");
    TdmBatch batch;
    std::unique_ptr<TBTSvr> server;
    EXPECT_FALSE(batch.LoadSubServer("TESTJOB", server)); // no folders
    batch.ServiceFolders = {dir / "first/", dir / "second/"};
    ASSERT_TRUE(batch.LoadSubServer("TESTJOB", server));
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->Handle.IsLoaded());
    EXPECT_EQ(server->Controller->GetResultCodes(), u"-1");
    std::unique_ptr<TBTSvr> none;
    EXPECT_FALSE(batch.LoadSubServer("NOSUCH", none));
    EXPECT_EQ(none, nullptr);
}

} // namespace
} // namespace vantor
