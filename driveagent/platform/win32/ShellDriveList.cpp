/*
 * Lists and renames the entries of My Computer through the shell's COM interfaces. Both public
 * methods bind the folder afresh with openMyComputer, so no state is kept between calls and a
 * rename finds its item again by the key that items() gave out. The two small holder classes
 * release what the shell hands over on every return path, early failures included.
 */
#include "driveagent/platform/win32/ShellDriveList.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <string>

#include "support/platform/win32/WideText.h"

namespace qv::dm::platform::win32 {

namespace {

// Display names are taken into a buffer of this many characters, as Explorer's own.
constexpr UINT nameBuffer = 260;

// Releases a COM interface when it goes.
template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (p_ != nullptr) p_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    // Gives the shell the bare slot to fill. It must still be empty, since an interface already
    // held would be overwritten without its Release.
    Interface** out() { return &p_; }
    Interface* operator->() const { return p_; }
    Interface* get() const { return p_; }

private:
    Interface* p_ = nullptr;
};

// An item list the shell allocated, freed when it goes.
class ItemList {
public:
    ItemList() = default;
    // CoTaskMemFree accepts null, so a list that was never filled needs no check.
    ~ItemList() { ::CoTaskMemFree(p_); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    LPITEMIDLIST* out() { return &p_; }
    LPITEMIDLIST get() const { return p_; }

private:
    LPITEMIDLIST p_ = nullptr;
};

// My Computer as a folder, and its item list for change notices.
bool openMyComputer(ComRef<IShellFolder>& folder, ItemList& location) {
    // The location comes first because the desktop folder binds to My Computer by it; the rename
    // later uses it for its notice too.
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, location.out()))) return false;
    ComRef<IShellFolder> desktop;
    if (FAILED(::SHGetDesktopFolder(desktop.out()))) return false;
    return SUCCEEDED(
        desktop->BindToObject(location.get(), nullptr, IID_IShellFolder, reinterpret_cast<void**>(folder.out())));
}

// The shell may return a name as a pointer, an offset into the item or an inline text.
// StrRetToBufW settles all three, which is why it needs the item as well.
std::optional<std::u16string> nameOf(IShellFolder& folder, LPCITEMIDLIST item, SHGDNF flags) {
    STRRET name{};
    if (FAILED(folder.GetDisplayNameOf(item, flags, &name))) return std::nullopt;
    wchar_t buffer[nameBuffer] = {};
    if (FAILED(::StrRetToBufW(&name, item, buffer, nameBuffer))) return std::nullopt;
    const std::wstring_view text(buffer);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

std::optional<std::vector<DriveListItem>> ShellDriveList::items() {
    ComRef<IShellFolder> myComputer;
    ItemList location;
    if (!openMyComputer(myComputer, location)) return std::nullopt;
    ComRef<IEnumIDList> items;
    // Compared with S_OK and not tested with SUCCEEDED: S_FALSE is a success code that comes with
    // no enumerator.
    if (myComputer->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.out()) != S_OK)
        return std::nullopt;
    std::vector<DriveListItem> found;
    for (;;) {
        // A new holder for each turn, so that every item list is freed before the next is fetched.
        ItemList item;
        ULONG fetched = 0;
        if (items->Next(1, item.out(), &fetched) != S_OK || fetched != 1) break;
        const auto shown = nameOf(*myComputer.get(), item.get(), SHGDN_INFOLDER);
        const auto key = nameOf(*myComputer.get(), item.get(), SHGDN_FORPARSING);
        // An item lacking either name is left out: it could not be shown, or not be found again.
        if (shown && key) found.push_back({*key, *shown});
    }
    return found;
}

bool ShellDriveList::rename(const DriveListItem& item, std::u16string_view newName) {
    ComRef<IShellFolder> myComputer;
    ItemList location;
    if (!openMyComputer(myComputer, location)) return false;
    // A writable copy, as ParseDisplayName takes a non-const string.
    std::wstring key = qv::platform::win32::wide(item.key);
    ItemList child;
    if (FAILED(myComputer->ParseDisplayName(nullptr, nullptr, key.data(), nullptr, child.out(), nullptr))) return false;
    const HRESULT renamed =
        myComputer->SetNameOf(nullptr, child.get(), qv::platform::win32::wide(newName).c_str(), SHGDN_NORMAL, nullptr);
    ::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, location.get(), nullptr);
    return SUCCEEDED(renamed);
}

}  // namespace qv::dm::platform::win32
