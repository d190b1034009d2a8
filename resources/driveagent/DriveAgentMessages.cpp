// The event texts of qvdmp, byte for byte as its event log shows them: each
// ends with a carriage return and line feed; %1..%3 are insertion strings.
// Spellings such as "failied" are the product's own and stay.

#include "resources/driveagent/DriveAgentMessages.h"

namespace qv {

namespace {

// Each id belongs to one entry, and it must stay so: MessageTable::find walks the list from the
// top and returns the first match, so a second entry with the same id would not be found. The
// search needs no order and no unbroken run of ids. The number after '%' picks the string, not its
// place in the text: 0xC0000018 shows %2 before %1, so with the strings "Z:" and "srv" it reads:
// The network path "srv" was not found for "Z:". Renumbering a text therefore means changing the
// order of the strings its reporters pass.
constexpr MessageEntry entries[] = {
    {0x80000006, "Failed to find service provider for \"%1\"\r\n"},
    {0x80000008, "Unknown device class\r\n"},
    {0x80000009, "Failed to find service provider for remove device\r\n"},
    {0xC0000001, "Failed to create the server channel\r\n"},
    {0xC0000002, "Not a terminal server box\r\n"},
    {0xC0000003, "Failed to initialise the channel\r\n"},
    {0xC0000004, "Caught an exception from the io layer \"%1\"\r\n"},
    {0xC0000005, "Add device failed with \"%1\"\r\n"},
    {0xC0000007, "Failed to remove device\r\n"},
    {0xC000000A, "Access to \"%1\" to the network resource \"%2\" was denied\r\n"},
    {0xC000000B,
     "The local device specified by \"%1\" cannot be connected to \"%2\" as it is already connected to a network resource \r\n"},
    {0xC000000C, "The type of local device \"%1\" and the type of network resource \"%2\" do not match\r\n"},
    {0xC000000D, "The value specified by \"%1\" is invalid (\"%2\")\r\n"},
    {0xC000000E,
     "The value specified for \"%1\" by \"%2\" is not acceptable to any network resource provider. The resource name is invalid, or the named resource cannot be located\r\n"},
    {0xC000000F, "The user profile is in an incorrect format (\"%1\" \"%2\")\r\n"},
    {0xC0000010, "The router or provider is busy, possibly initializing. The caller should retry (\"%1\" \"%2\")\r\n"},
    {0xC0000011,
     "The attempt to make the connection was cancelled by the user through a dialog box from one of the network resource providers or by a called resource (\"%1\" \"%2\")\r\n"},
    {0xC0000012, "The system is unable to open the user profile to process persistent connections (\"%1\" \"%2\")\r\n"},
    {0xC0000013, "An entry for the device specified in \"%1\", \"%2\" is already in the user profile\r\n"},
    {0xC0000014, "The specified password is invalid (\"%1\" \"%2\")\r\n"},
    {0xC0000015,
     "A network component has not started, or the specified name could not be handled. (\"%1\" \"%2\")\r\n"},
    {0xC0000016, "There is no network present. (\"%1\" \"%2\")\r\n"},
    {0xC0000017, "Add device failied for \"%1\" \"%2\" with an unknown error %3\r\n"},
    {0xC0000018, "The network path \"%2\" was not found for \"%1\"\r\n"},
    {0xC0000019,
     "The socket \"%1\" of the virtual channel belongs to \"%2\" instead of the session's user: the channel is not opened\r\n"},
    {0xC000001A, "The settings in \"%1\" are not used: %2 can change them\r\n"},
};

// MessageTable keeps only a span over entries, not a copy, so the array has to live as long as the
// table. Both are namespace-scope constants built at compile time, which also makes the table
// usable while other static objects are still being set up.
constexpr MessageTable table{entries};

}  // namespace

// Hands out the one table by reference; it and the texts found through it stay valid for the whole
// run.
const MessageTable& driveAgentMessages() { return table; }

}  // namespace qv
