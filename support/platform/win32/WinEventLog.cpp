// The Windows event log: a registered source reports events with ReportEventW;
// the event viewer finds their texts in the message table of the program
// file named by the source's EventMessageFile, so the table passed here is
// not needed.

#include <windows.h>

#include <string>
#include <vector>

#include "support/platform/EventLog.h"
#include "support/platform/win32/WideText.h"

namespace qv::platform {

namespace {

class WinEventSource final : public EventSource {
public:
    explicit WinEventSource(HANDLE handle) : handle_(handle) {}
    ~WinEventSource() override { DeregisterEventSource(handle_); }
    WinEventSource(const WinEventSource&) = delete;
    WinEventSource& operator=(const WinEventSource&) = delete;

    void report(EventType type, std::uint32_t eventId, std::span<const std::string_view> strings) override {
        std::vector<std::wstring> texts;
        texts.reserve(strings.size());
        for (const std::string_view s : strings) texts.push_back(win32::wide(s));
        std::vector<const wchar_t*> pointers;
        for (const std::wstring& text : texts) pointers.push_back(text.c_str());
        ReportEventW(handle_, static_cast<WORD>(type), 0, eventId, nullptr, static_cast<WORD>(pointers.size()), 0,
                     pointers.empty() ? nullptr : pointers.data(), nullptr);
    }

private:
    HANDLE handle_;
};

class WinEventLog final : public EventLog {
public:
    std::unique_ptr<EventSource> registerSource(std::string_view name) override {
        const HANDLE handle = RegisterEventSourceW(nullptr, win32::wide(name).c_str());
        if (!handle) return nullptr;
        return std::make_unique<WinEventSource>(handle);
    }
};

}  // namespace

std::unique_ptr<EventLog> makeSystemEventLog(const MessageTable& /*messages*/) {
    return std::make_unique<WinEventLog>();
}

}  // namespace qv::platform
