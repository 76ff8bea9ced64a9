// eventsetting: the CGI form handler behind the surveillance application's
// page for e-mail notification of events. GET reports the stored
// notification settings, POST applies the submitted ones (form fields
// "mail_opt", "smtp", "port", "pri_email", "sec_email", "auth", "user",
// "pswd", "ssl", "test_mail"), logging every change and sending a test
// mail on request.
#ifndef EVENTSETTING_H
#define EVENTSETTING_H

#include "form_handler.h"

// The text that stands for the stored password in what the page receives:
// eight FULLWIDTH NUMBER SIGN characters (U+FF03). Submitted back, it means
// "unchanged".
inline constexpr const char kPasswordPlaceholder[] =
    "\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83";

class EventSettingHandler : public VigServerFormHandler {
public:
    using VigServerFormHandler::VigServerFormHandler;
    int LoadSettings() override;
    int ApplySettings() override;

private:
    // The custom SMTP account (method 2), saved; false when a field is
    // refused (the form error is then recorded and nothing is saved). The
    // caller sends the test mail when the saved settings ask for one.
    bool ApplyCustomSettings(class Notification &settings);
};

#endif
