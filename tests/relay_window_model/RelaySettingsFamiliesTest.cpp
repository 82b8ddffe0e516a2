// The keys of relvane.ini that choose IP families: which the listener
// serves, which a target name's addresses are taken from first, and the
// relay's name for the clients of each family. Words in any case; anything
// else is named in a note and the default holds. Then the source addresses,
// which may be of either family.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RelaySettings.h"
#include "ScratchFolder.h"

namespace relvane::testing {
namespace {

// One row of the table: the [Proxy] keys written, and the engine settings and note they must
// produce.
struct FamilyCase {
    const char* Name;
    std::string Keys;
    ListenFamilies Listen;
    uint16_t TargetFamily;
    std::string Advertised;
    std::string Advertised6;
    std::string Note;  // a note that must be there; empty: none about these keys
};

TEST(RelaySettingsFamiliesTest, ReadsTheFamilyKeysOrNamesWhatItIgnores) {
    // Per the rows, a bracketed IPv6 name stays bracketed in AdvertisedAddress6 and a bare one
    // stays bare, while a host name counts as the IPv4 side. With two of one family, the first is
    // kept and the second is named in a note.
    const FamilyCase cases[] = {
        {"none: both families, IPv4 preferred", "", ListenFamilies::Both, FamilyIpv4, "", "", ""},
        {"IPv4 alone, IPv6 preferred", "ListenFamilies=ipv4\nTargetFamily=IPv6\n", ListenFamilies::Ipv4, FamilyIpv6, "",
         "", ""},
        {"IPv6 alone", "ListenFamilies=IPV6\n", ListenFamilies::Ipv6, FamilyIpv4, "", "", ""},
        {"unreadable words", "ListenFamilies=dual\nTargetFamily=6\n", ListenFamilies::Both, FamilyIpv4, "", "",
         "ListenFamilies ignores dual : not both, ipv4 or ipv6; both are served"},
        {"one name of each family", "AdvertisedAddress=relay.example.net, [2001:db8::5]\n", ListenFamilies::Both,
         FamilyIpv4, "relay.example.net", "[2001:db8::5]", ""},
        {"an IPv6 address alone", "AdvertisedAddress=2001:db8::5\n", ListenFamilies::Both, FamilyIpv4, "",
         "2001:db8::5", ""},
        {"two of one family", "AdvertisedAddress=203.0.113.5, 203.0.113.6\n", ListenFamilies::Both, FamilyIpv4,
         "203.0.113.5", "", "AdvertisedAddress ignores 203.0.113.6 : it names one address of each family"},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        // Each case's keys follow the [Proxy] header, so the empty row checks the defaults, Both
        // and FamilyIpv4.
        folder.Write("relvane.ini", "[Proxy]\n" + c.Keys);
        const RelaySettings settings = RelaySettings::Load("./relvane.ini");
        EXPECT_EQ(settings.Engine.Listen, c.Listen);
        EXPECT_EQ(settings.Engine.TargetFamily, c.TargetFamily);
        EXPECT_EQ(settings.Engine.AdvertisedAddress, c.Advertised);
        EXPECT_EQ(settings.Engine.AdvertisedAddress6, c.Advertised6);
        const std::vector<std::string>& notes = settings.Notes;
        // Only the listed note is looked for among all notes. In the unreadable row, any note
        // TargetFamily=6 may bring is not checked.
        if (!c.Note.empty()) {
            EXPECT_NE(std::find(notes.begin(), notes.end(), c.Note), notes.end()) << ::testing::PrintToString(notes);
        } else {
            // With no note expected, no note may name a family key at all. The substring Families
            // covers ListenFamilies, and notes about other keys pass.
            for (const std::string& note : notes) {
                EXPECT_EQ(note.find("Families"), std::string::npos) << note;
                EXPECT_EQ(note.find("TargetFamily"), std::string::npos) << note;
                EXPECT_EQ(note.find("AdvertisedAddress"), std::string::npos) << note;
            }
        }
    }
}

// The addresses a listener is told to listen at: one of each family, an
// IPv6 one plain or in brackets; anything else is named in a note.
struct ListenAddressCase {
    const char* Name;
    std::string Value;
    std::vector<std::string> Addresses;  // as FormatHostAddress writes them, in order
    std::string Note;
};

// Per the rows, [::1] is read and written back without brackets, and a second IPv4 address leaves
// the first kept. A name is dropped while the IPv6 address after it is kept.
TEST(RelaySettingsFamiliesTest, ReadsTheListenAddressesOneOfEachFamily) {
    const ListenAddressCase cases[] = {
        {"none: the families decide", "", {}, ""},
        {"one IPv4 address", "127.0.0.1", {"127.0.0.1"}, ""},
        {"one of each, IPv6 in brackets first", "[::1], 192.0.2.7", {"::1", "192.0.2.7"}, ""},
        {"two of one family", "127.0.0.1, 127.0.0.2", {"127.0.0.1"},
         "ListenAddresses ignores 127.0.0.2 : it names one address of each family"},
        {"a name", "lan, ::1", {"::1"}, "ListenAddresses ignores lan : not an IP address"},
    };
    for (const ListenAddressCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        folder.Write("relvane.ini", "[Proxy]\nListenAddresses=" + c.Value + "\n");
        const RelaySettings settings = RelaySettings::Load("./relvane.ini");
        std::vector<std::string> read;
        for (const SocketAddress& address : settings.Engine.ListenAddresses) {
            // The key holds hosts only, so every address read must carry port 0.
            EXPECT_EQ(address.Port(), 0);
            read.push_back(FormatHostAddress(address));
        }
        EXPECT_EQ(read, c.Addresses);
        const std::vector<std::string>& notes = settings.Notes;
        if (!c.Note.empty()) {
            EXPECT_NE(std::find(notes.begin(), notes.end(), c.Note), notes.end()) << ::testing::PrintToString(notes);
        } else {
            for (const std::string& note : notes) EXPECT_EQ(note.find("ListenAddresses"), std::string::npos) << note;
        }
    }
}

struct SourcesCase {
    const char* Name;
    std::string Value;
    std::vector<SocketAddress> Addresses;
    std::vector<std::string> Notes;  // about this key, in order
};

TEST(RelaySettingsFamiliesTest, SourceAddressesHoldsBothFamiliesAndNamesWhatItIgnores) {
    // Both are built with port 0, since the comparison below is of whole SocketAddress values.
    const SocketAddress four = MakeIpv4Address({192, 0, 2, 20}, 0);
    const SocketAddress six = MakeIpv6Address(*ParseIpv6("2001:db8::20"), 0);
    const SourcesCase cases[] = {
        {"none", "", {}, {}},
        {"IPv4 alone", "192.0.2.20", {four}, {}},
        {"IPv6 plain and in brackets", "2001:db8::20, [::1]", {six, MakeIpv6Address(*ParseIpv6("::1"), 0)}, {}},
        {"both families in their order", "2001:db8::20,192.0.2.20", {six, four}, {}},
        {"unreadable entries", "gameserver.example, 192.0.2.20, [2001:db8::20]:26000",
         {four},
         {"SourceAddresses ignores gameserver.example : not an IP address",
          "SourceAddresses ignores [2001:db8::20]:26000 : not an IP address"}},
    };
    for (const SourcesCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        folder.Write("relvane.ini", "[Proxy]\nSourceAddresses=" + c.Value + "\n");
        const RelaySettings settings = RelaySettings::Load("./relvane.ini");
        EXPECT_EQ(settings.Engine.SourceAddresses, c.Addresses);
        std::vector<std::string> notes;
        for (const std::string& note : settings.Notes)
            if (note.rfind("SourceAddresses", 0) == 0) notes.push_back(note);
        EXPECT_EQ(notes, c.Notes);
    }
}

}  // namespace
}  // namespace relvane::testing
