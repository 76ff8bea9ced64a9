/*
 * Runs the real zonelist and the ZIP responder as child processes and reads back what each
 * produced. RunZonelist forks and points the child's stdout and stderr at pipes (or stdout at a
 * file). It then runs the binary with the parent's environment plus extras, drains both pipes and
 * reaps the child for its exit status. Responder starts the responder with a log file and a ready
 * file, waits for the ready file and stops it on destruction. Requests reads that log, so tests
 * build the Responder before calling RunZonelist.
 */
#include "zonelist_scenario.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zonelistscenario {

namespace {

// Stops on end of file or on any read error other than EINTR; an interrupted read is retried.
std::string ReadAll(int fd) {
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// The pointers point into TEXTS, which must outlive the result and stay unchanged; the trailing
// null ends the array as execve expects.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
    std::vector<char *> p;
    for (auto &t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

int gResponders = 0;

} // namespace

RunResult RunZonelist(const std::vector<std::string> &args, const std::vector<std::string> &env,
                      const std::string &argv0, const std::string &outPath) {
    RunResult result;
    std::vector<std::string> argv = {argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char **e = environ; *e; ++e) envp.emplace_back(*e);
    envp.insert(envp.end(), env.begin(), env.end());
    auto argvp = Pointers(argv), envpp = Pointers(envp);

    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (outPath.empty()) {
            ::dup2(out[1], 1);
        } else {
            int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
        }
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execve(ZONELIST_BINARY, argvp.data(), envpp.data());
        // Reached only when execve fails, giving status 127.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Both pipes are read together: neither may fill up.
    std::thread errReader([&] { result.err = ReadAll(err[0]); });
    // Reading stdout here while the thread drains stderr keeps the child from blocking on a full
    // pipe.
    result.out = ReadAll(out[0]);
    errReader.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Responder::Responder(const std::vector<std::string> &args) {
    const std::string base = "/tmp/zipresponder." + std::to_string(::getpid()) + "." + std::to_string(++gResponders);
    log_ = base + ".log";
    ready_ = base + ".ready";
    std::vector<std::string> argv = {"zipresponder", "--log", log_, "--ready", ready_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto argvp = Pointers(argv);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execv(ZIPRESPONDER_BINARY, argvp.data());
        _exit(127);
    }
    // Polls 500 times at 10 ms, about 5 seconds, for the ready file.
    for (int i = 0; i < 500; ++i) {
        if (::access(ready_.c_str(), F_OK) == 0) return;
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Already reaped, so the destructor must neither signal nor wait on it.
            pid_ = -1;
            ADD_FAILURE() << "the responder ended before it was ready";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the responder did not get ready";
}

Responder::~Responder() {
    // Skips a responder that was never started or already ended.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
}

std::vector<std::string> Responder::Requests() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Responder::WaitForRequests(size_t count) const {
    // 300 polls at 10 ms give the 3 seconds; a timeout returns whatever the log holds.
    for (int i = 0; i < 300; ++i) {
        auto requests = Requests();
        if (requests.size() >= count) return requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Requests();
}

std::vector<std::string> NumberedZones(int count) {
    std::vector<std::string> zones;
    char name[32];
    for (int i = 1; i <= count; ++i) {
        // For example, i = 7 gives "Zone 0007".
        std::snprintf(name, sizeof name, "Zone %04d", i);
        zones.emplace_back(name);
    }
    return zones;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace zonelistscenario
