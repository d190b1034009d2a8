#pragma once
// A file manager's drive list held in memory: renames are recorded and shown
// the way the shell shows a renamed drive ("Home (H:)").

#include <optional>
#include <string>
#include <vector>

#include "driveagent/platform/DriveList.h"

namespace qv::dm::test {

class FakeDriveList : public platform::DriveList {
public:
    struct Rename {
        std::u16string key;
        std::u16string newName;
    };

    std::vector<platform::DriveListItem> list;
    bool unreadable = false;
    std::vector<Rename> renames;

    std::optional<std::vector<platform::DriveListItem>> items() override {
        if (unreadable) return std::nullopt;
        return list;
    }
    bool rename(const platform::DriveListItem& item, std::u16string_view newName) override {
        renames.push_back({item.key, std::u16string(newName)});
        return true;
    }
};

}  // namespace qv::dm::test
