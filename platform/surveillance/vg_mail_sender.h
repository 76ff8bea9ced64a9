// libvexavg: mails of the surveillance application, sent through the SMTP
// server of its notification settings (Notification): its own account when
// the method is NOTIFICATION_CUSTOM, the system's mail settings
// (VEXAMailGet) when it is NOTIFICATION_SYSTEM, none when notification is
// off.
//
// Transport: libcurl's SMTP. With SSL on, port 465 is TLS from the first
// byte and any other port must offer STARTTLS (a server that does not is
// refused); the server's certificate is verified against the system's
// certificate authorities and its name. With authentication on, libcurl
// logs in with the strongest mechanism both sides know. The sender is the
// system's sender address ("mailfrom"), or the first recipient when none
// is set; the recipients are the one or two addresses of the settings.
#ifndef VG_MAIL_SENDER_H
#define VG_MAIL_SENDER_H

// Mail types.
#define VGMAIL_TYPE_TEST  0 // "the notification settings work"
#define VGMAIL_TYPE_EVENT 1 // an event of a camera

class VGMailSender {
public:
    VGMailSender();
    ~VGMailSender();
    VGMailSender(const VGMailSender &) = delete;
    VGMailSender &operator=(const VGMailSender &) = delete;

    // Sends one mail of MAILTYPE. For an event mail, CAMERA names the
    // camera, EVENT the event and DETAIL adds a line to the text; a test
    // mail needs none of them. 0 when the server accepted the mail for
    // every recipient, -1 otherwise (the reason goes to the system log).
    int SendMail(int mailType, const char *camera, const char *event, const char *detail);
};

#endif
