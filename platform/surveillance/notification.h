// libvexavg: the surveillance application's e-mail notification settings.
//
// Rules of this area: the settings live in one JSON file of the
// application, SZF_VG_NOTIFICATION, readable by its owner only (it holds
// the SMTP password). It is always written whole into a temporary file in
// the same directory, synced and renamed into place, so a reader sees the
// old settings or the new ones, never a mix, and a power cut loses at most
// the change being saved. Saves are serialised under the named lock
// LOCK_NOTIFICATION and share one temporary file (owner only from its
// creation), so a save cut short leaves nothing that the next one does not
// replace.
#ifndef VG_NOTIFICATION_H
#define VG_NOTIFICATION_H

#include <string>

#define SZD_VG_ETC           "/usr/vexa/etc/surveillance"
#define SZF_VG_NOTIFICATION  SZD_VG_ETC "/notification.json"
#define SZF_VG_NOTIFICATION_TEMP SZF_VG_NOTIFICATION ".tmp"

// Any int may be stored (a newer application may know more methods), so
// the type holds every int, not only the methods named here.
enum NOTIFICATIONMETHOD : int {
    NOTIFICATION_NONE = 0,   // no e-mail notification
    NOTIFICATION_SYSTEM = 1, // the system's mail settings
    NOTIFICATION_CUSTOM = 2, // the application's own SMTP account
};

class Notification {
public:
    // The defaults: no notification, port 25, everything else empty or off.
    Notification();

    // Reads the stored settings; keys missing from the file (or of the
    // wrong type) keep their current values. -1 when there is no readable
    // settings file (the object is then unchanged).
    int Reload();
    // Stores the object. 0, or -1 when it could not be written whole (the
    // stored settings are then the old ones).
    int Save() const;

    NOTIFICATIONMETHOD GetMethod() const { return method_; }
    void SetMethod(NOTIFICATIONMETHOD method) { method_ = method; }
    const std::string &GetServer() const { return server_; }
    void SetServer(const std::string &server) { server_ = server; }
    int GetPort() const { return port_; }
    void SetPort(int port) { port_ = port; }
    bool GetSSL() const { return ssl_; }
    void SetSSL(bool ssl) { ssl_ = ssl; }
    const std::string &GetEmailAddr() const { return email_; }
    void SetEmailAddr(const std::string &addr) { email_ = addr; }
    const std::string &GetEmailAddr2() const { return email2_; }
    void SetEmailAddr2(const std::string &addr) { email2_ = addr; }
    bool NeedAuth() const { return auth_; }
    void SetAuth(bool auth) { auth_ = auth; }
    bool GetSendTestMail() const { return sendTestMail_; }
    void SetSendTestMail(bool send) { sendTestMail_ = send; }
    const std::string &GetUserName() const { return user_; }
    void SetUserName(const std::string &user) { user_ = user; }
    const std::string &GetPassword() const { return password_; }
    void SetPassword(const std::string &password) { password_ = password; }

private:
    NOTIFICATIONMETHOD method_;
    std::string server_;
    int port_;
    bool ssl_;
    std::string email_, email2_;
    bool auth_;
    bool sendTestMail_;
    std::string user_, password_;
};

#endif
