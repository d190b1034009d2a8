// qvreg: reads and writes the agents' registry from the command line through
// the agents' own FileRegistry, so that the hive files have one writer. A
// write happens only in a folder of the user qvreg runs as: root changes the
// load-balancing agent's key as that agent's user (qvreg-as-owner does so).

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/format/Format.h"
#include "support/platform/linux/FileRegistry.h"
#include "support/text/AsciiCase.h"
#include "support/trace/DebugOutputSink.h"
#include "support/trace/TraceLog.h"

namespace {

using namespace qv::platform;

const char* const usage =
    "usage: qvreg get KEY NAME          prints the string value NAME of KEY\n"
    "       qvreg set KEY NAME TEXT     sets NAME to the string TEXT, making KEY when missing\n"
    "       qvreg unset KEY NAME        takes the value NAME out of KEY\n"
    "       qvreg delete KEY...         takes out each KEY with every key below it\n"
    "       qvreg file KEY              prints the hive file that keeps KEY\n"
    "KEY is HKEY_LOCAL_MACHINE\\PATH (or HKLM\\PATH); names are compared without\n"
    "regard to case. The registry is the directory QUORVANE_REGISTRY names\n"
    "(default /var/lib/quorvane/registry).\n"
    "Exit status: 0 done (a value or key already missing is no failure),\n"
    "1 failed or no such value (get), 2 usage.\n";

// What a registry error code means, for people.
std::string describe(RegError error) {
    // Codes without a text of their own fall to "failure"; fail prints the number as well, so they
    // can still be told apart.
    switch (error) {
        case ErrorFileNotFound: return "no such key or value";
        case ErrorAccessDenied: return "access denied";
        case ErrorInvalidData: return "invalid data";
        case ErrorReadFault: return "the file cannot be read";
        case ErrorLockViolation: return "another writer holds the registry";
        case ErrorInvalidParameter: return "a name with a line break or a zero character";
        case ErrorDiskFull: return "the disk is full";
        case ErrorBadPathname: return "a malformed key path";
        case ErrorBadDb: return "the registry file does not parse";
        case ErrorKeyDeleted: return "the key was deleted meanwhile";
        default: return "failure";
    }
}

// Returns the exit status 1, so that a command can report and leave in one statement.
int fail(const std::string& what, RegError error) {
    std::fprintf(stderr, "qvreg: %s: %s (error %d)\n", what.c_str(), describe(error).c_str(), error);
    return 1;
}

// The path of KEY below HKEY_LOCAL_MACHINE, or nullopt for a key of another root.
std::optional<std::string> machinePath(std::string_view key) {
    // "HKLM\Software\X" gives "Software\X", and "hklm" alone gives an empty path, the root itself.
    // "HKCU\X" gives nullopt.
    const auto slash = key.find('\\');
    const std::string root = qv::asciiUpper(key.substr(0, slash));
    if (root != "HKEY_LOCAL_MACHINE" && root != "HKLM") return std::nullopt;
    // Without a backslash the position is npos, and npos + 1 wraps to 0, which would return the
    // root's name as the path; hence the separate case.
    return slash == std::string_view::npos ? std::string() : std::string(key.substr(slash + 1));
}

int get(FileRegistry& registry, const std::string& key, const std::string& path, const std::string& name) {
    const std::string what = qv::format("cannot read \"%s\" of %s", name, key);
    const auto opened = registry.openKey(RootKey::LocalMachine, path, KeyAccess::Read);
    if (!opened) return fail(what, opened.error());
    const auto value = (*opened)->readValue(name);
    if (!value) return fail(what, value.error());
    // Both string types are printed; a number or binary value is refused with its type on stderr,
    // so stdout carries only text that a script can use.
    if (value->type != RegSz && value->type != RegExpandSz) {
        std::fprintf(stderr, "qvreg: %s: not a string (type %u)\n", what.c_str(), value->type);
        return 1;
    }
    // Written by length rather than as a C string, so a zero character inside the text does not
    // cut it short.
    const std::string text = regSzUtf8(value->data) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int set(FileRegistry& registry, const std::string& key, const std::string& path, const std::string& name,
        const std::string& text) {
    const std::string what = qv::format("cannot set \"%s\" of %s", name, key);
    const auto created = registry.createKey(RootKey::LocalMachine, path);
    if (!created) return fail(what, created.error());
    // The value is stored as RegSz whatever type it had before, so setting a RegExpandSz value
    // turns it into a plain string.
    const RegError rc = (*created)->setValue(name, RegSz, regSzBytes(text));
    return rc == ErrorSuccess ? 0 : fail(what, rc);
}

int unset(FileRegistry& registry, const std::string& key, const std::string& path, const std::string& name) {
    const std::string what = qv::format("cannot take \"%s\" out of %s", name, key);
    const auto opened = registry.openKey(RootKey::LocalMachine, path, KeyAccess::All);
    // A missing key means the value is missing too, which is the state asked for, so it ends with
    // 0. The key is opened, not created, so unset does not leave an empty key behind.
    if (!opened) return opened.error() == ErrorFileNotFound ? 0 : fail(what, opened.error());
    const RegError rc = (*opened)->deleteValue(name);
    return rc == ErrorSuccess || rc == ErrorFileNotFound ? 0 : fail(what, rc);
}

int run(FileRegistry& registry, const std::vector<std::string>& arguments) {
    const auto usageError = [] {
        std::fputs(usage, stderr);
        return 2;
    };
    // Each command needs at least a name and one key, and the accesses to arguments[0] and
    // arguments[1] below rely on this check.
    if (arguments.size() < 2) return usageError();
    const std::string& command = arguments[0];
    std::vector<std::string> paths;
    // For delete every argument after the command is a key, for the others only the first. All
    // keys are checked before any command runs, so "delete HKLM\A HKCU\B" exits with 2 and leaves
    // HKLM\A in place.
    for (std::size_t i = 1; i < (command == "delete" ? arguments.size() : 2); ++i) {
        const auto path = machinePath(arguments[i]);
        if (!path) {
            std::fprintf(stderr, "qvreg: %s is not a key of HKEY_LOCAL_MACHINE\n", arguments[i].c_str());
            return 2;
        }
        paths.push_back(*path);
    }
    const std::string& key = arguments[1];
    // The exact counts make a missing or surplus argument fall through to the usage text, as an
    // unknown command does. An unquoted text with a space, as in "set HKLM\A N two words", has
    // five arguments and is refused rather than cut.
    if (command == "get" && arguments.size() == 3) return get(registry, key, paths[0], arguments[2]);
    if (command == "set" && arguments.size() == 4) return set(registry, key, paths[0], arguments[2], arguments[3]);
    if (command == "unset" && arguments.size() == 3) return unset(registry, key, paths[0], arguments[2]);
    if (command == "file" && arguments.size() == 2) {
        // Only the path of the hive file is printed; no key is opened here, so the answer does not
        // show that KEY exists.
        const auto hive = registry.hiveOf(RootKey::LocalMachine, paths[0]);
        if (!hive) return fail("no file keeps " + key, hive.error());
        std::printf("%s\n", hive->path().c_str());
        return 0;
    }
    if (command == "delete") {
        int status = 0;
        // A failure does not stop the loop: the remaining keys are still tried, and the status
        // stays 1 once any has failed. A key already missing counts as done. paths[i] belongs to
        // arguments[i + 1], since the command comes first.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const RegError rc = registry.deleteKey(RootKey::LocalMachine, paths[i]);
            if (rc != ErrorSuccess && rc != ErrorFileNotFound) status = fail("cannot delete " + arguments[i + 1], rc);
        }
        return status;
    }
    return usageError();
}

}  // namespace

int main(int argc, char** argv) {
    // The registry's traces say why a file is not read or written.
    qv::DebugOutputSink<char> errors;
    // Added before the registry is built, so that traces from its construction are shown too.
    qv::addTraceSink<char>(errors);
    FileRegistry registry(FileRegistry::directoryFromEnvironment());
    const int status = run(registry, std::vector<std::string>(argv + 1, argv + argc));
    // Taken out while errors still exists, since the sink is a local of main and is destroyed on
    // return.
    qv::removeTraceSink<char>(errors);
    return status;
}
