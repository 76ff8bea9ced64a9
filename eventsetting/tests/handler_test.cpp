// EventSettingHandler's place in the framework: its virtual operations sit
// in the slots the framework calls (Process, LoadSettings, ApplySettings,
// the two destructors, Authenticate), and it adds no data of its own.
#include "eventsetting.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// The vtable slot of a virtual member function (Itanium C++ ABI: a pointer
// to a virtual member holds 1 + the slot's byte offset).
template <typename F>
ptrdiff_t Slot(F f) {
    struct {
        ptrdiff_t ptr, adj;
    } raw;
    static_assert(sizeof f == sizeof raw);
    std::memcpy(&raw, &f, sizeof raw);
    return (raw.ptr - 1) / static_cast<ptrdiff_t>(sizeof(void *));
}

TEST(EventSettingHandler, OperationsSitInTheFrameworksSlots) {
    EXPECT_EQ(Slot(&EventSettingHandler::Process), 0);
    EXPECT_EQ(Slot(&EventSettingHandler::LoadSettings), 1);
    EXPECT_EQ(Slot(&EventSettingHandler::ApplySettings), 2);
    EXPECT_EQ(Slot(&EventSettingHandler::Authenticate), 5);
    EXPECT_EQ(sizeof(EventSettingHandler), sizeof(VigServerFormHandler));
    EXPECT_EQ(std::strlen(kPasswordPlaceholder), 24u);
}

} // namespace
