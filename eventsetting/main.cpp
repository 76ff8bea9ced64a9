// eventsetting: one CGI request of the notification settings page.
#include "eventsetting.h"

int main() {
    EventSettingHandler handler;
    handler.Process();
    return 0;
}
