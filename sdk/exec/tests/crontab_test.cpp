// Crontab schedules: the line format, reading it back, replacing and
// removing lines, and the cron daemon's hang-up.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

VEXASCHEDULE Schedule(int weekdays, int start, int step, int end, int minute, const char *command) {
    VEXASCHEDULE s{};
    s.weekdays = weekdays;
    s.hourStart = start;
    s.hourStep = step;
    s.hourEnd = end;
    s.minute = minute;
    std::snprintf(s.command, sizeof s.command, "%s", command);
    return s;
}

class Crontab : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir("/var/run", 0755);
        unlink(SZF_CRON_PID);
        boardtest::WriteFile(SZF_CRONTAB, "# system jobs\n0\t4\t*\t*\t*\troot\t/usr/bin/cleanup\n");
        boardtest::SyslogClear();
    }
};

TEST_F(Crontab, WritesTheLineFormat) {
    const VEXASCHEDULE daily = Schedule(127, 3, 0, 3, 30, "/usr/vexa/bin/vexalocalbkp -t 1");
    ASSERT_EQ(VEXAScheduleSet(&daily), 0);
    const VEXASCHEDULE twice = Schedule(2 | 64, 8, 4, 20, 5, "/usr/vexa/bin/vexausbbkp 2");
    ASSERT_EQ(VEXAScheduleSet(&twice), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), "# system jobs\n0\t4\t*\t*\t*\troot\t/usr/bin/cleanup\n"
                                                "30\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexalocalbkp -t 1\n"
                                                "5\t8-20/4\t*\t*\t1,6\troot\t/usr/vexa/bin/vexausbbkp 2\n");

    VEXASCHEDULE read{};
    ASSERT_EQ(VEXAScheduleGet("/usr/vexa/bin/vexausbbkp 2", &read), 1);
    EXPECT_EQ(read.weekdays, 2 | 64);
    EXPECT_EQ(read.hourStart, 8);
    EXPECT_EQ(read.hourEnd, 20);
    EXPECT_EQ(read.hourStep, 4);
    EXPECT_EQ(read.minute, 5);
    EXPECT_EQ(read.runsPerDay, 4);
    EXPECT_STREQ(read.command, "/usr/vexa/bin/vexausbbkp"); // the first word
}

TEST_F(Crontab, RoundTripOfEveryWeekdaySetAndHourForm) {
    struct Hours {
        int start, step, end;
        int readStart, readStep, readEnd, runs;
    } forms[] = {
        {0, 0, 0, 0, 0, 0, 1},      // once a day
        {23, 0, 23, 23, 0, 23, 1},  // once, at the last hour
        {0, 1, 23, 0, 1, 23, 24},   // every hour
        {6, 5, 22, 6, 5, 22, 4},    // the end is not a run
        {7, 3, 7, 7, 0, 7, 1},      // start = end: one run, written as the hour
        {9, 0, 17, 9, 0, 9, 1},     // no step: one run at the start
    };
    const size_t nForms = sizeof forms / sizeof forms[0];
    // Every edit hangs up the cron daemon through the shell (a few process
    // starts): under the sanitizers a sample of the weekday sets.
#ifdef VEXA_SANITIZE
    const int stride = 9;
#else
    const int stride = 1;
#endif
    for (int days = 1; days <= 127; ++days) {
        if (days % stride != 0 && days != 127 && days != 64) continue;
        // Every weekday set with one hour form each, and every form with
        // every day and with a single day.
        for (size_t f = 0; f < nForms; ++f) {
            if (f != days % nForms && days != 127 && days != 64) continue;
            const Hours &h = forms[f];
            const VEXASCHEDULE s = Schedule(days, h.start, h.step, h.end, days % 60, "/bin/job");
            ASSERT_EQ(VEXAScheduleSet(&s), 0) << days << " " << f;
            VEXASCHEDULE read{};
            ASSERT_EQ(VEXAScheduleGet("/bin/job", &read), 1) << days << " " << f;
            EXPECT_EQ(read.weekdays, days);
            EXPECT_EQ(read.hourStart, h.readStart) << f;
            EXPECT_EQ(read.hourStep, h.readStep) << f;
            EXPECT_EQ(read.hourEnd, h.readEnd) << f;
            EXPECT_EQ(read.runsPerDay, h.runs) << f;
            EXPECT_EQ(read.minute, days % 60);
        }
    }
    // One line for the job all along.
    const std::string crontab = boardtest::ReadFile(SZF_CRONTAB);
    EXPECT_EQ(crontab.find("/bin/job"), crontab.rfind("/bin/job"));
}

TEST_F(Crontab, RefusesInvalidSchedules) {
    const VEXASCHEDULE cases[] = {
        Schedule(127, 5, 0, 4, 0, "/bin/job"),   // end before start
        Schedule(127, 0, 0, 0, 60, "/bin/job"),  // minute 60
        Schedule(128, 0, 0, 0, 0, "/bin/job"),   // no weekday among the seven
        Schedule(127, 24, 0, 24, 0, "/bin/job"), // hour 24
        Schedule(127, 0, 24, 23, 0, "/bin/job"), // step 24
        Schedule(127, -1, 0, 0, 0, "/bin/job"),
        Schedule(127, 0, 0, 0, 0, ""),                     // no command
        Schedule(127, 0, 0, 0, 0, "/bin/job\n* * * * * root /bin/evil"), // a second line
        Schedule(127, 0, 0, 0, 0, std::string(1010, 'x').c_str()), // line beyond 1023 bytes
    };
    const std::string before = boardtest::ReadFile(SZF_CRONTAB);
    for (const VEXASCHEDULE &s : cases) {
        EXPECT_EQ(VEXAScheduleSet(&s), -1) << s.command;
        EXPECT_NE(VLIBErrGet(), 0);
    }
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), before);
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("VEXAScheduleSet("), std::string::npos);
    EXPECT_NE(errors[0].find("): time or command error 5,0,0,4,/bin/job"), std::string::npos) << errors[0];
    EXPECT_EQ(VEXAScheduleSet(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(Crontab, ReadsLinesAsWritten) {
    struct Case {
        const char *line;
        int result; // of VEXAScheduleGet
        int weekdays, start, step, end;
        const char *log; // part of the logged error, or null
    } cases[] = {
        {"10 2 * * 0,7 root /bin/job", 1, 1, 2, 0, 2, nullptr},            // 7 is Sunday again
        {"10\t2\t*\t*\t,1,,3,\troot\t/bin/job", 1, 2 | 8, 2, 0, 2, nullptr}, // empty parts dropped
        {"10 2 * * 1,9 root /bin/job", 1, 2, 2, 0, 2, "wday field exceeded. : 9"},
        {"10 2 * * 9 root /bin/job", 1, 0, 2, 0, 2, "wday field exceeded. : 9"},
        {"10 1-5/2 * * * root /bin/job", 1, 127, 1, 2, 5, nullptr},
        {"10 123 * * * root /bin/job", -1, 0, 0, 0, 0, "hour field format error. : 123"},
        {"10 1-5 * * * root /bin/job", -1, 0, 0, 0, 0, "hour field format error. : 1-5"},
        {"10 */2 * * * root /bin/job", -1, 0, 0, 0, 0, "hour field format error. : */2"},
        {"10 x * * * root /bin/job", -1, 0, 0, 0, 0, "hour field format error. : x"},
        {"10 24 * * * root /bin/job", -1, 0, 0, 0, 0, "hour field exceeded. : "},
        {"10 1-25/2 * * * root /bin/job", -1, 0, 0, 0, 0, "hour field exceeded. : "},
        {"10 1-5/2x * * * root /bin/job", -1, 0, 0, 0, 0, "hour field format error. : 1-5/2x"},
        {"10 2 * * mon root /bin/job", -1, 0, 0, 0, 0, "wday field exceeded. : mon"},
        {"10 2 1 * * root /bin/job", -1, 0, 0, 0, 0, "wday or hours field from /etc/crontab is empty "},
        {"@daily root /bin/job", -1, 0, 0, 0, 0, "wday or hours field from /etc/crontab is empty "},
        {"10 2 * * 12345678901234567890 root /bin/job", -1, 0, 0, 0, 0, "wday field exceeded. : 1234567890123456789"},
    };
    for (const Case &c : cases) {
        boardtest::WriteFile(SZF_CRONTAB, std::string(c.line) + "\n");
        boardtest::SyslogClear();
        VEXASCHEDULE read{};
        EXPECT_EQ(VEXAScheduleGet("/bin/job", &read), c.result) << c.line;
        if (c.result == 1) {
            EXPECT_EQ(read.weekdays, c.weekdays) << c.line;
            EXPECT_EQ(read.hourStart, c.start) << c.line;
            EXPECT_EQ(read.hourStep, c.step) << c.line;
            EXPECT_EQ(read.hourEnd, c.end) << c.line;
        } else {
            EXPECT_EQ(VLIBErrGet(), ERR_BAD_FORMAT) << c.line;
        }
        const auto errors = boardtest::SyslogMessages(LOG_ERR);
        if (c.log) {
            ASSERT_EQ(errors.size(), 1u) << c.line;
            EXPECT_EQ(errors[0].rfind("VEXAScheduleGet(", 0), 0u) << errors[0];
            EXPECT_NE(errors[0].find(c.log), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << c.line;
        }
    }
}

TEST_F(Crontab, NotFoundMissingCrontabAndTooLongLines) {
    VEXASCHEDULE read{};
    EXPECT_EQ(VEXAScheduleGet("/bin/none", &read), 0);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    // Comment lines are never found.
    boardtest::WriteFile(SZF_CRONTAB, "#10 2 * * * root /bin/job\n");
    EXPECT_EQ(VEXAScheduleGet("/bin/job", &read), 0);

    // No crontab at all: nothing found, removing succeeds without making
    // one, setting makes it.
    unlink(SZF_CRONTAB);
    EXPECT_EQ(VEXAScheduleGet("/bin/job", &read), 0);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(VEXAScheduleRemove("/bin/job"), 0);
    EXPECT_FALSE(boardtest::FileExists(SZF_CRONTAB));
    const VEXASCHEDULE s = Schedule(1, 2, 0, 2, 3, "/bin/job");
    ASSERT_EQ(VEXAScheduleSet(&s), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), "3\t2\t*\t*\t0\troot\t/bin/job\n");

    // A matching line longer than 127 bytes cannot be replaced.
    const std::string longCommand = "/bin/job " + std::string(120, 'a');
    const std::string longLine = "3\t2\t*\t*\t0\troot\t" + longCommand;
    boardtest::WriteFile(SZF_CRONTAB, longLine + "\n");
    boardtest::SyslogClear();
    const VEXASCHEDULE longOne = Schedule(1, 2, 0, 2, 3, longCommand.c_str());
    EXPECT_EQ(VEXAScheduleSet(&longOne), -1);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), longLine + "\n");
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("crontab_update_crontab (", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(") Failed to get line in crontab (0x100)"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("VEXAScheduleSet("), std::string::npos);
    // Reading it uses a 1024-byte buffer, and removing needs none.
    EXPECT_EQ(VEXAScheduleGet(longCommand.c_str(), &read), 1);
    EXPECT_EQ(VEXAScheduleRemove(longCommand.c_str()), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), "");
}

TEST_F(Crontab, ReplacesAndRemovesTheLineOfACommand) {
    const VEXASCHEDULE first = Schedule(127, 1, 0, 1, 0, "/bin/job");
    const VEXASCHEDULE second = Schedule(2, 5, 0, 5, 15, "/bin/job");
    ASSERT_EQ(VEXAScheduleSet(&first), 0);
    ASSERT_EQ(VEXAScheduleSet(&second), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB),
              "# system jobs\n0\t4\t*\t*\t*\troot\t/usr/bin/cleanup\n15\t5\t*\t*\t1\troot\t/bin/job\n");
    ASSERT_EQ(VEXAScheduleRemove("/bin/job"), 0);
    ASSERT_EQ(VEXAScheduleRemove("/bin/job"), 0); // nothing left: still success
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), "# system jobs\n0\t4\t*\t*\t*\troot\t/usr/bin/cleanup\n");
    EXPECT_EQ(VEXAScheduleRemove(nullptr), -1);
    EXPECT_EQ(VEXACrontabUpdate(nullptr, "x"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(Crontab, AScheduleIsTheLineWhoseWholeCommandFieldIsItsCommand) {
    const std::string crontab = "# system jobs\n"
                                "#5\t1\t*\t*\t*\troot\t/usr/vexa/bin/vexausbbkp 1\n"
                                "  # 6 1 * * * root /usr/vexa/bin/vexausbbkp 1\n"
                                "SHELL=/usr/vexa/bin/vexausbbkp 1\n"
                                "10\t2\t*\t*\t*\troot\t/usr/vexa/bin/vexausbbkp 10\n"
                                "11 2 * * * root /bin/sh -c /usr/vexa/bin/vexausbbkp 1\n"
                                "12 2 * * * root /usr/vexa/bin/vexausbbkp 1 -v\n"
                                "13 2 * * * root x/usr/vexa/bin/vexausbbkp 1\n"
                                "14 2 * * * /usr/vexa/bin/vexausbbkp 1\n" // no user: the command is "1"
                                "15  3 *\t* *   root   /bin/job  \r\n"
                                "@reboot root /bin/boot-job\n";
    boardtest::WriteFile(SZF_CRONTAB, crontab);
    // Lines that merely contain the command are not its schedule.
    VEXASCHEDULE read{};
    for (const char *command : {"/usr/vexa/bin/vexausbbkp 1", "/usr/vexa/bin/vexausbbkp", "vexausbbkp 10", "-v"}) {
        EXPECT_EQ(VEXAScheduleGet(command, &read), 0) << command;
        EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND) << command;
    }
    // The whole command field, whatever blanks surround the fields.
    ASSERT_EQ(VEXAScheduleGet("/usr/vexa/bin/vexausbbkp 10", &read), 1);
    EXPECT_EQ(read.minute, 10);
    ASSERT_EQ(VEXAScheduleGet("/bin/job", &read), 1);
    EXPECT_EQ(read.minute, 15);
    EXPECT_EQ(read.hourStart, 3);
    ASSERT_EQ(VEXAScheduleGet(" /bin/job ", &read), 1);
    EXPECT_EQ(read.minute, 15);
    EXPECT_EQ(VEXAScheduleGet("/bin/boot-job", &read), -1); // found, but not a line in the written form
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_FORMAT);

    // Setting the schedule of "... 1" adds its own line and leaves "... 10"
    // alone; setting it again replaces that line.
    VEXASCHEDULE one = Schedule(127, 4, 0, 4, 20, "/usr/vexa/bin/vexausbbkp 1");
    ASSERT_EQ(VEXAScheduleSet(&one), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), crontab + "20\t4\t*\t*\t*\troot\t/usr/vexa/bin/vexausbbkp 1\n");
    one.minute = 25;
    ASSERT_EQ(VEXAScheduleSet(&one), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), crontab + "25\t4\t*\t*\t*\troot\t/usr/vexa/bin/vexausbbkp 1\n");
    ASSERT_EQ(VEXAScheduleGet("/usr/vexa/bin/vexausbbkp 10", &read), 1);
    EXPECT_EQ(read.minute, 10);
    ASSERT_EQ(VEXAScheduleGet("/usr/vexa/bin/vexausbbkp 1", &read), 1);
    EXPECT_EQ(read.minute, 25);

    // Removing takes exactly that line; a command that matches no whole
    // field removes nothing.
    ASSERT_EQ(VEXAScheduleRemove("/usr/vexa/bin/vexausbbkp 1"), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), crontab);
    ASSERT_EQ(VEXAScheduleRemove("vexausbbkp 10"), 0);
    ASSERT_EQ(VEXAScheduleRemove("/usr/vexa/bin/vexausbbkp"), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), crontab);
    // A line in another form is replaced in the written form.
    const VEXASCHEDULE job = Schedule(127, 5, 0, 5, 0, "/bin/job");
    ASSERT_EQ(VEXAScheduleSet(&job), 0);
    std::string expected = crontab;
    expected.replace(expected.find("15  3"), std::string("15  3 *\t* *   root   /bin/job  \r\n").size(),
                     "0\t5\t*\t*\t*\troot\t/bin/job\n");
    EXPECT_EQ(boardtest::ReadFile(SZF_CRONTAB), expected);
}

TEST_F(Crontab, HangsUpTheCronDaemonAfterAnEdit) {
    // A cron daemon stand-in: exits 0 on a hang-up, 1 when none comes.
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &hup, nullptr), 0);
    const pid_t crond = fork();
    if (crond == 0) {
        const struct timespec wait = {10, 0};
        _exit(sigtimedwait(&hup, nullptr, &wait) == SIGHUP ? 0 : 1);
    }
    ASSERT_EQ(sigprocmask(SIG_UNBLOCK, &hup, nullptr), 0);
    boardtest::WriteFile(SZF_CRON_PID, std::to_string(crond) + "\n");

    const VEXASCHEDULE s = Schedule(127, 1, 0, 1, 0, "/bin/job");
    ASSERT_EQ(VEXAScheduleSet(&s), 0);
    int status = 0;
    ASSERT_EQ(waitpid(crond, &status, 0), crond);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(boardtest::SyslogMessages(LOG_ERR).empty());

    // No daemon running: the edit stands and only the hang-up is logged.
    unlink(SZF_CRON_PID);
    ASSERT_EQ(VEXAScheduleRemove("/bin/job"), 0);
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("crontab_update_crontab (", 0), 0u);
    EXPECT_NE(errors[0].find(") Failed to hup crond"), std::string::npos);
}

} // namespace
