// libvgcgi2: the form-handler framework of the surveillance application's
// CGI programs. A program derives its handler from VigServerFormHandler,
// implements LoadSettings and ApplySettings, constructs it and calls
// Process; the framework reads the request, checks it and the caller, runs
// one of the two operations and writes the one HTTP response.
//
// Rules of this area:
// - No operation runs for a caller the web server has not authenticated
//   (REMOTE_USER): 401.
// - GET loads, POST applies; any other method is refused (405), and a GET
//   that carries form fields is refused (400), so that a link or an image
//   address can never change a setting.
// - A POST whose Origin (or, without one, Referer) names a site other than
//   the page's own is refused (403): a page elsewhere cannot make a
//   logged-in browser change the settings.
// - Every answer is one JSON envelope with the matching HTTP status:
//     {"success":true,"data":<value>}
//     {"success":false,"error":{"code":<status>,"message":<text>
//                               [,"sec":<section>,"key":<key>,"line":<n>]}}
//   sec/key name the page's text for a form error (SetFormErrInfo).
#ifndef FORM_HANDLER_H
#define FORM_HANDLER_H

#include "hylan.h"

#include <json/value.h>

#include <string>

class ServerFormHandler {
public:
    // Where a handler's request comes from and where its answer goes: the
    // request variables, the descriptor of the body and the descriptor the
    // response is written to.
    struct Io {
        Hylan::Environment env;
        int in;
        int out;
    };

    // Reads the request of this process (environment, standard input); the
    // answer goes to standard output.
    ServerFormHandler();
    explicit ServerFormHandler(const Io &io);
    ServerFormHandler(const ServerFormHandler &) = delete;
    ServerFormHandler &operator=(const ServerFormHandler &) = delete;

    // Checks the request and the caller, runs LoadSettings (GET) or
    // ApplySettings (POST) and writes the response. Returns the HTTP status.
    virtual int Process();
    virtual int LoadSettings() = 0;
    virtual int ApplySettings() = 0;
    virtual ~ServerFormHandler();
    // True when the caller may use the handler at all.
    virtual bool Authenticate();

protected:
    // Records a form error: the page shows the text KEY of section SECTION;
    // LINE tells the handler's place. The first one recorded is kept.
    void SetFormErrInfo(const char *section, const char *key, int line);
    bool HasFormErr() const { return !errSection_.empty(); }
    // The operation's answer: success with VALUE as "data", or failure
    // (400 with the form error when one is recorded, else 500).
    void ReportSuccess(const Json::Value &value);
    void ReportError();

    Hylan hylan_;

private:
    void Refuse(int status, const std::string &message);
    bool SameOrigin() const;
    void WriteResponse() const;

    int out_;
    bool reported_ = false;
    int status_ = 500;
    Json::Value body_;
    std::string errSection_, errKey_;
    int errLine_ = 0;
};

// The surveillance application's handlers: callers are the users the web
// server authenticated.
class VigServerFormHandler : public ServerFormHandler {
public:
    using ServerFormHandler::ServerFormHandler;
    bool Authenticate() override;
};

// Text of an HTTP status the framework answers with.
const char *FormHandlerStatusText(int status);

#endif
