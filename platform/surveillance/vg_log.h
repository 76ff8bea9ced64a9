// libvexavg: the surveillance application's log of setting changes and
// events, SZF_VG_LOG. One line per entry, fields separated by tabs:
//   <YYYY-MM-DD HH:MM:SS local time>\t0x<type, 8 hex digits>\t<item>\t<value>\t<extra 1>\t<extra 2>
// Backslashes, tabs, line feeds and carriage returns inside a field are
// written as \\, \t, \n and \r, so that every entry stays one line. Each
// entry is appended with one write, so entries of concurrent writers never
// interleave.
#ifndef VG_LOG_H
#define VG_LOG_H

#define SZD_VG_LOG "/var/log/surveillance"
#define SZF_VG_LOG SZD_VG_LOG "/event.log"

// Type of the entries of the notification settings.
#define VGLOG_TYPE_NOTIFICATION_SETTING 0x13300011u

// Appends one entry; null texts count as empty. 0, or -1 when the log
// cannot be written.
int VGLog(unsigned int type, const char *item, const char *value, const char *extra1, const char *extra2);

#endif
