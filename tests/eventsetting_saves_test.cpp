// Saves of the notification settings under load and when cut short: many
// requests at once each read, log and store as one step (the change log's
// last entry names the settings that are stored), and a save killed after
// it wrote its temporary file leaves nothing that the next save does not
// replace.
#include "eventsetting_scenario.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using cgi::Form;

const std::string kDir = "/usr/vexa/etc/surveillance";

Form CustomForm(const std::string &server, const std::string &password) {
    return {{"mail_opt", "2"}, {"smtp", server},   {"port", "587"},     {"pri_email", "ops@example.com"},
            {"sec_email", ""}, {"auth", "on"},     {"user", "ops"},     {"pswd", password}};
}

// The last value the change log gives ITEM ("" when none).
std::string LastLogged(const std::string &item) {
    std::string value;
    for (const auto &entry : cgi::LogEntries())
        if (entry.size() > 2 && entry[1] == item) value = entry[2];
    return value;
}

TEST(Saves, ConcurrentRequestsLogAndStoreInTheSameOrder) {
    cgi::Reset();
    constexpr int kBursts = 10;
    constexpr int kClients = 20;
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        std::vector<cgi::Reply> replies(kClients);
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] {
                replies[static_cast<size_t>(i)] = cgi::Apply(
                    CustomForm("smtp" + std::to_string(burst) + "-" + std::to_string(i) + ".example.com", "pw"));
            });
        for (auto &client : clients) client.join();
        for (const auto &reply : replies) {
            EXPECT_EQ(reply.status, 200) << reply.raw;
            EXPECT_EQ(reply.json["success"], true) << reply.raw;
        }
        const Json::Value stored = cgi::Stored();
        ASSERT_TRUE(stored.isObject()) << cgi::StoredBytes();
        EXPECT_EQ(stored["smtp_server"].asString(), LastLogged("SMTP server"));
    }
}

// Runs a POST of FORM in a process group of its own under the kill plan
// PLAN; true when the plan stopped it.
bool ApplyUnderKillPlan(const Form &form, const std::string &plan) {
    boardtest::SetKernelState("fault.kill", plan);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        cgi::Apply(form);
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    boardtest::ClearKernelState("fault.kill");
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(Saves, ASaveKilledBeforeItsRenameLeavesNothingTheNextSaveKeeps) {
    cgi::Reset();
    cgi::StoreCustom("stored-pw");
    // Killed at the rename that would put each one in place: the stored
    // settings stay the old ones, and at most one temporary file (owner
    // only: it holds the new password) lies beside them.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ApplyUnderKillPlan(CustomForm("smtp.example.com", "new-pw-" + std::to_string(i)), "rename 1"));
        EXPECT_EQ(cgi::Stored()["password"], "stored-pw");
        std::vector<std::string> names = boardtest::ListDirectory(kDir);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"notification.json", "notification.json.tmp"}));
        struct stat st {};
        ASSERT_EQ(stat((kDir + "/notification.json.tmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    const cgi::Reply reply = cgi::Apply(CustomForm("smtp.example.com", "last-pw"));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(cgi::Stored()["password"], "last-pw");
    EXPECT_EQ(boardtest::ListDirectory(kDir), std::vector<std::string>{"notification.json"});
}

} // namespace
