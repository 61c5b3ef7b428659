#include "SessionShelf.h"

#include "platform/Errors.h"

// The process's shelf: a registration made by the one object that owns it.
// The program exports it (cmake/program-exports.list), so that the modules
// and plug-ins it loads, each linked with a data layer of its own, find the
// one it registered rather than one of theirs.
extern "C" {
__attribute__((visibility("default"))) vantor::TSessionShelf* vantor_session_shelf = nullptr;
}

namespace vantor {

namespace {

// More sessions of one server than a run opens (its job's, its services',
// their snapshot readers'): whatever a run does, the process never keeps
// more than this many idle on the server.
constexpr std::size_t kKeptPerTarget = 12;

// A session taken back this often is closed the next time it is done with:
// the memory a session's client side holds grows a little with every run
// (statements prepared for it), so that a process that serves thousands of
// runs stays within a bound, at the cost of one session opened every so
// many runs.
constexpr int kTakesPerSession = 32;

} // namespace

TSessionShelf::TSessionShelf(std::string renaming) : renaming_(std::move(renaming)) {
    if (vantor_session_shelf)
        throw Exception("A process keeps one shelf of sessions");
    vantor_session_shelf = this;
}

TSessionShelf::~TSessionShelf() {
    vantor_session_shelf = nullptr;
}

TSessionShelf* TSessionShelf::Current() {
    return vantor_session_shelf;
}

std::unique_ptr<db::Session> TSessionShelf::Take(const std::string& target) {
    for (auto it = kept_.find(target); it != kept_.end(); it = kept_.find(target)) {
        std::unique_ptr<db::Session> session = std::move(it->second);
        kept_.erase(it);
        try {
            // Its name first: a fence of the run that takes it must reach it.
            std::unique_ptr<db::Statement> rename = session->Prepare(renaming_);
            rename->Bind(0, Variant(name_));
            rename->Execute();
            // Whatever the rename left to be answered (the end of its read)
            // is answered now: the session the run takes back starts no
            // transaction behind it.
            rename.reset();
            session->Sync();
            ++takes_[session.get()];
            return session;
        } catch (const std::exception&) {
            takes_.erase(session.get());
            // Gone (its server process ended while it was kept, or it was
            // fenced with its last run's name): closed, and the next one
            // is looked at.
        }
    }
    return nullptr;
}

void TSessionShelf::Put(const std::string& target, std::unique_ptr<db::Session> session) {
    if (!session)
        return;
    const auto taken = takes_.find(session.get());
    const int takes = taken == takes_.end() ? 0 : taken->second;
    if (taken != takes_.end())
        takes_.erase(taken);
    if (session->InTransaction() || session->PendingCount() > 0 || takes >= kTakesPerSession ||
        kept_.count(target) >= kKeptPerTarget)
        return;
    session->SetDeferredFailureHandler(nullptr);
    // As a main session reads: it may be taken back as either kind.
    session->ReadsSnapshotsOnly(false);
    if (takes > 0)
        takes_[session.get()] = takes;
    kept_.emplace(target, std::move(session));
}

} // namespace vantor
