/*
 * Holds the menus as constant tables and carries out the Debug commands on a copy of the settings.
 * frameMenus hands out the tables, from which a window builds its real menus. DebugMenu::run
 * changes the copy and stores it, and isChecked reads the same copy, so a window has to ask for
 * the marks again after a command has run.
 */
#include "driveagent/window/FrameMenu.h"

namespace qv::dm {

namespace {

using C = MenuCommands;

constexpr MenuItem fileItems[] = {{C::Exit, u"E&xit"}};
constexpr MenuItem editItems[] = {
    {C::Copy, u"Copy\t&Ctrl+C"}, {C::Separator, u""}, {C::Clear, u"Clea&r"}, {C::SelectAll, u"Select All\tCtrl+A"}};
constexpr MenuItem debugItems[] = {
    {C::Errors, u"Errors"},         {C::Warnings, u"Warnings"}, {C::Information, u"Information"},   {C::Separator, u""},
    {C::LogToFile, u"Log to file"}, {C::Separator, u""},        {C::StartVisible, u"Start Visible"}};
constexpr MenuItem helpItems[] = {{C::About, u"&About qvatdm..."}};
// The popups only refer to the item arrays, which works because these live for the whole program.
constexpr MenuPopup menus[] = {
    {u"&File", fileItems}, {u"&Edit", editItems}, {u"Debug", debugItems}, {u"&Help", helpItems}};

}  // namespace

std::span<const MenuPopup> frameMenus() { return menus; }

DebugMenu::DebugMenu(AgentSettings settings, qv::platform::Registry& registry, std::function<void(bool)> setFileLogging)
    : settings_(std::move(settings)), registry_(registry), setFileLogging_(std::move(setFileLogging)) {}

bool DebugMenu::run(MenuCommands::Command command) {
    switch (command) {
        // Only the stored level changes: the running threshold stays until the next start.
        case C::Errors: settings_.debugLevel = 1; break;
        case C::Warnings: settings_.debugLevel = 2; break;
        case C::Information: settings_.debugLevel = 3; break;
        case C::LogToFile:
            settings_.logToFile = !settings_.logToFile;
            if (setFileLogging_) setFileLogging_(settings_.logToFile);
            break;
        case C::StartVisible: settings_.visible = !settings_.visible; break;
        // Leaves before the save, so a command of another menu neither changes nor stores
        // anything.
        default: return false;
    }
    saveAgentSettings(registry_, settings_);
    return true;
}

bool DebugMenu::isChecked(MenuCommands::Command command) const {
    switch (command) {
        // The three levels exclude each other, and a stored level outside 1 to 3 marks none of
        // them.
        case C::Errors: return settings_.debugLevel == 1;
        case C::Warnings: return settings_.debugLevel == 2;
        case C::Information: return settings_.debugLevel == 3;
        case C::LogToFile: return settings_.logToFile;
        case C::StartVisible: return settings_.visible;
        default: return false;
    }
}

}  // namespace qv::dm
