#pragma once
// What the main window's menus are, on any window system: the command ids,
// the popups with their items in order, the Debug menu's commands on the
// window's copy of the stored settings and the marks they show.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "driveagent/app/Settings.h"
#include "support/platform/Registry.h"

namespace qv::dm {

struct MenuCommands {
    // The command ids of the menu items.
    enum Command : int {
        Separator = 0,
        Exit = 0xE141,
        Copy = 0xE122,
        Clear = 0xE121,
        SelectAll = 0xE12A,
        Errors = 0x8003,
        Warnings = 0x8004,
        Information = 0x8005,
        StartVisible = 0x8006,
        LogToFile = 0x8007,
        About = 0xE140,
    };
};

struct MenuItem {
    MenuCommands::Command command;
    std::u16string_view text;  // "&" marks the mnemonic, a tab the shortcut text
};

struct MenuPopup {
    std::u16string_view title;
    std::span<const MenuItem> items;
};

// File, Edit, Debug and Help, in order.
std::span<const MenuPopup> frameMenus();

// The Debug menu: the stored trace level, "Log to file" and "Start Visible".
// Each command changes the window's copy and stores all three settings; only
// "Log to file" acts at once (setFileLogging), the rest at the next start.
class DebugMenu {
public:
    DebugMenu(AgentSettings settings, qv::platform::Registry& registry, std::function<void(bool)> setFileLogging);

    // Runs a Debug menu command; false for any other command.
    bool run(MenuCommands::Command command);
    // Whether the item carries its radio or check mark.
    bool isChecked(MenuCommands::Command command) const;

    const AgentSettings& settings() const { return settings_; }

private:
    AgentSettings settings_;
    qv::platform::Registry& registry_;
    std::function<void(bool)> setFileLogging_;
};

}  // namespace qv::dm
