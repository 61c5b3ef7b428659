// Runs vantor-batch as a separate process with an exact argument list (no
// shell), capturing what it prints; or starts it and kills it mid-run.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vantor::test {

struct ProcessResult {
    // The exit status, or 128 + the signal that ended the process.
    int status = -1;
    std::string out; // standard output and standard error together
};

class HostProcess {
public:
    // ownGroup: in a process group of its own (with whatever it starts),
    // which Signal(..., true) reaches whole.
    explicit HostProcess(std::vector<std::string> args, bool ownGroup = false) {
        int pipeFds[2];
        // Close-on-exec, so that only the process's standard output and
        // error hold the pipe: a daemon it starts (that closes those) does
        // not keep the reader waiting, nor does a process started at the
        // same time by another thread.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            throw std::runtime_error("cannot start " + args[0]);
        }
        reader_ = std::thread([this, fd = pipeFds[0]] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                const std::lock_guard<std::mutex> lock(outLock_);
                out_.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    ~HostProcess() {
        if (pid_ > 0)
            Kill();
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    ProcessResult Wait() {
        if (pid_ <= 0)
            return {ended_, out_};
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        reader_.join();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out_};
    }
    pid_t Pid() const { return pid_; }
    // Only while it is not waited for: an ended one's id is -1, and kill()
    // of -1 or 1 would signal every process or init.
    void Signal(int signal, bool group = false) {
        if (pid_ > 1)
            ::kill(group ? -pid_ : pid_, signal);
    }
    // Still running (not yet waited for and not ended).
    bool Running() {
        int status = 0;
        if (pid_ <= 0)
            return false;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == 0)
            return true;
        pid_ = -1;
        reader_.join();
        ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    int Ended() const { return ended_; }
    // Wait(), within a deadline: a process still running then is killed,
    // and its status says so (128 + SIGKILL), so that a test never hangs.
    ProcessResult WaitAtMost(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return pid_ > 0 ? Kill() : ProcessResult{ended_, out_};
    }
    // Only once the process has ended: the reader thread writes it until then.
    const std::string& Output() const { return out_; }
    // What it printed so far, while it runs.
    std::string OutputSoFar() const {
        const std::lock_guard<std::mutex> lock(outLock_);
        return out_;
    }
    ProcessResult Kill() {
        ::kill(pid_, SIGKILL);
        return Wait();
    }

private:
    pid_t pid_ = -1;
    int ended_ = -1;
    std::thread reader_;
    mutable std::mutex outLock_;
    std::string out_;
};

inline ProcessResult RunProcess(std::vector<std::string> args) {
    return HostProcess(std::move(args)).Wait();
}

} // namespace vantor::test
