// The port listing after a failed serial open, on a fake device tree
// (Linux) and on a given COM map (Windows): both run on every host.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

#include "PortList.h"

namespace {

// A device tree held in maps: folders with their entries, links with where
// they lead, the ttyS ports with a UART, and devices with their owner and
// the error an open would meet.
struct FakeTree {
  // Keyed by the folder's full path, while the entries are bare names, so a listed link needs its
  // folder put in front before it can be looked up in links.
  std::map<std::string, std::vector<std::string>> folders;
  std::map<std::string, std::string> links;
  std::set<std::string> uarts;
  // Keyed by the device's own path, with an errno value; a COM name is not a key here, which is
  // why the COM3 row that is denied sets its error on /dev/ttyS2.
  std::map<std::string, int> accessErrors;
  std::map<std::string, TDeviceOwner> owners;

  // The functions capture this, so the FakeTree must outlive the TDeviceTree it hands out, and a
  // change to the maps is seen by a tree made earlier. They look up with find because the maps are
  // const here, and because a missing key has a meaning of its own in each.
  TDeviceTree Tree() const {
    return {.Names = [this](const std::string& f) {
              const auto it = folders.find(f);
              // A folder that is not in the map reads as an empty one, so a machine without
              // /dev/serial/by-id needs no entry for it.
              return it == folders.end() ? std::vector<std::string>{} : it->second;
            },
            .Resolved = [this](const std::string& p) {
              const auto it = links.find(p);
              // An empty string stands for a path that is not a link.
              return it == links.end() ? std::string() : it->second;
            },
            .HasUart = [this](const std::string& n) { return uarts.count(n) > 0; },
            .AccessError = [this](const std::string& p) {
              const auto it = accessErrors.find(p);
              // 0 means that an open would meet no error, so a device is accessible unless a test
              // says otherwise.
              return it == accessErrors.end() ? 0 : it->second;
            },
            .Owner = [this](const std::string& p) {
              const auto it = owners.find(p);
              // A device without an entry gets a default TDeviceOwner, which is how a test reaches
              // the case of an unknown owner.
              return it == owners.end() ? TDeviceOwner{} : it->second;
            }};
  }
};

// A laptop with two USB adapters (one of them listed by id), a modem-class
// device, one real UART and three ttyS placeholders without one.
FakeTree Laptop() {
  FakeTree t;
  // The same name appears bare in the folder and as a full path in links; the two must stay alike,
  // or the link loses its target.
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  t.folders["/dev/serial/by-id"] = {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
  t.links[byId] = "/dev/ttyUSB10";
  // The order is deliberately of no use: ttyUSB10 stands before ttyUSB2, and the listing expects 2
  // before 10, which a plain text sort would turn round.
  t.folders["/dev"] = {"null", "ttyS3", "ttyUSB10", "ttyS0", "ttyACM0", "ttyUSB2", "tty1", "ttyS1", "ttyS2", "serial"};
  // ttyS1 to ttyS3 are not in this set, so the listing leaves them out, yet a hint can still be
  // asked for them by name.
  t.uarts = {"ttyS0"};
  // ttyUSB10 and ttyACM0 have no owner here, and the row unknown_owner_needs_the_administrator
  // relies on that for ttyACM0. In the modes the middle octal digit is the group's: 6 is read and
  // write, 2 is write only, 0 is nothing.
  t.owners = {{"/dev/ttyUSB2", {.User = "root", .Group = "dialout", .Mode = 0660}},
              {"/dev/ttyS2", {.User = "root", .Group = "dialout", .Mode = 0660}},
              {"/dev/ttyS0", {.User = "root", .Group = "root", .Mode = 0660}},
              // A terminal's group may only write to it.
              {"/dev/ttyS1", {.User = "root", .Group = "tty", .Mode = 0620}},
              {"/dev/ttyS3", {.User = "alice", .Group = "dialout", .Mode = 0600}}};
  return t;
}

// Each line gets its own line end, the last one too, so the expected texts end in one and an empty
// list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The port asked for is neither in the tree nor given an error, so no hint precedes the heading.
// ttyUSB10 is expected twice, once as the target of its link and once under its own name.
TEST(LinuxPortHints, ListsByIdLinksWithTargetsThenUsbAcmAndUartPortsInOrder) {
  const FakeTree tree = Laptop();
  EXPECT_EQ(Joined(LinuxPortHints("/dev/ttyUSB7", tree.Tree())),
            "Serial ports on this machine (a USB adapter is a ttyUSB or ttyACM device):\n"
            "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> /dev/ttyUSB10\n"
            "  /dev/ttyUSB2\n"
            "  /dev/ttyUSB10\n"
            "  /dev/ttyACM0\n"
            "  /dev/ttyS0\n");
}

struct HintRow {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string port;
  std::map<std::string, int> accessErrors;
  std::vector<std::string> says;     // lines that must be there, in this order, before the listing
};

// GoogleTest finds this through the namespace of HintRow, so it must stay beside the type; without
// it a failing row would be printed as raw bytes.
void PrintTo(const HintRow& row, std::ostream* os) { *os << row.name; }

class LinuxHints : public ::testing::TestWithParam<HintRow> {};

TEST_P(LinuxHints, ComeBeforeTheListing) {
  FakeTree tree = Laptop();
  tree.accessErrors = GetParam().accessErrors;
  const std::vector<std::string> lines = LinuxPortHints(GetParam().port, tree.Tree());
  // Strictly more lines than hints, since the heading must follow them. It has to be an ASSERT:
  // the slice and the index below would run past the end of a shorter list.
  ASSERT_GT(lines.size(), GetParam().says.size());
  const std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<long>(GetParam().says.size()));
  EXPECT_EQ(head, GetParam().says);
  EXPECT_EQ(lines[GetParam().says.size()].rfind("Serial ports on this machine", 0), 0u) << Joined(lines);
}

// The expected advice turns on the error first: EACCES brings some, ENOENT none. Then the group
// decides: dialout with 0660 is worth joining, root with 0660 is not offered, and tty with 0620
// cannot read. COM numbers count from 1 and ttyS from 0, so COM3 is /dev/ttyS2, also when written
// in lower case with the device prefix.
INSTANTIATE_TEST_SUITE_P(
    Ports, LinuxHints,
    ::testing::Values(
        HintRow{.name = "present_and_allowed", .port = "/dev/ttyUSB2", .accessErrors = {}, .says = {}},
        HintRow{.name = "permission_denied_names_the_group",
                .port = "/dev/ttyUSB2",
                .accessErrors = {{"/dev/ttyUSB2", EACCES}},
                .says = {"/dev/ttyUSB2: permission denied; it belongs to the group dialout. Join it with \"sudo "
                         "usermod -aG dialout $USER\", then log out and in again (or run \"newgrp dialout\" in this "
                         "shell)"}},
        HintRow{.name = "group_root_is_no_remedy",
                .port = "/dev/ttyS0",
                .accessErrors = {{"/dev/ttyS0", EACCES}},
                .says = {"/dev/ttyS0: permission denied; it belongs to the user root and the group root (mode 0660). "
                         "Access comes with a udev rule that gives a group of yours read and write access to it (such "
                         "as MODE=\"0660\", GROUP=\"dialout\"), or by running as root"}},
        HintRow{.name = "group_that_may_only_write_is_not_worth_joining",
                .port = "/dev/ttyS1",
                .accessErrors = {{"/dev/ttyS1", EACCES}},
                .says = {"/dev/ttyS1: permission denied; it belongs to the user root and the group tty (mode 0620), "
                         "whose members may not both read and write it, so joining tty would not help. Access comes "
                         "with a udev rule that gives a group of yours read and write access to it (such as "
                         "MODE=\"0660\", GROUP=\"dialout\"), or by running as root"}},
        HintRow{.name = "owner_only_device_names_its_owner",
                .port = "/dev/ttyS3",
                .accessErrors = {{"/dev/ttyS3", EACCES}},
                .says = {"/dev/ttyS3: permission denied; it belongs to the user alice and the group dialout (mode "
                         "0600), whose members may not both read and write it, so joining dialout would not help. "
                         "Access comes with a udev rule that gives a group of yours read and write access to it (such "
                         "as MODE=\"0660\", GROUP=\"dialout\"), or by running as alice"}},
        HintRow{.name = "unknown_owner_needs_the_administrator",
                .port = "/dev/ttyACM0",
                .accessErrors = {{"/dev/ttyACM0", EACCES}},
                .says = {"/dev/ttyACM0: permission denied; ask the administrator for read and write access to it"}},
        HintRow{.name = "com_name_shows_its_device",
                .port = "COM3",
                .accessErrors = {},
                .says = {"COM3 stands for /dev/ttyS2 here (COM1 is /dev/ttyS0)"}},
        HintRow{.name = "com_name_denied_names_its_device_and_group",
                .port = "\\\\.\\com3",
                .accessErrors = {{"/dev/ttyS2", EACCES}},
                .says = {"\\\\.\\com3 stands for /dev/ttyS2 here (COM1 is /dev/ttyS0)",
                         "/dev/ttyS2: permission denied; it belongs to the group dialout. Join it with \"sudo "
                         "usermod -aG dialout $USER\", then log out and in again (or run \"newgrp dialout\" in this "
                         "shell)"}},
        HintRow{.name = "other_errors_give_no_advice",
                .port = "/dev/ttyUSB2",
                .accessErrors = {{"/dev/ttyUSB2", ENOENT}},
                .says = {}}),
    [](const ::testing::TestParamInfo<HintRow>& info) { return std::string(info.param.name); });

// The two ttyS entries have no UART, and null and tty0 are not serial ports, so nothing is left to
// list; the one message then replaces the heading.
TEST(LinuxPortHints, NoPortsAtAllAsksForTheAdapter) {
  FakeTree tree;
  tree.folders["/dev"] = {"null", "ttyS0", "ttyS1", "tty0"};
  EXPECT_EQ(Joined(LinuxPortHints("/dev/ttyUSB0", tree.Tree())),
            "No serial ports found on this machine (no /dev/serial/by-id links, ttyUSB*, ttyACM* or ttyS* with a "
            "UART): is the adapter plugged in?\n");
}

TEST(WindowsPortHints, ListTheComMapInNumberOrderAndSayWhenTheNameIsNotThere) {
  // Given out of order, with COM10 first; sorted as text it would come before COM3, but the
  // listing expects 1, 3, 10.
  const std::vector<TComPort> map = {{"COM10", "\\Device\\VCP0"}, {"COM1", "\\Device\\Serial0"},
                                     {"COM3", "\\Device\\Serial2"}};
  const std::string listing =
      "COM ports on this computer (Device Manager, under \"Ports (COM & LPT)\", tells which is the USB adapter):\n"
      "  COM1  \\Device\\Serial0\n"
      "  COM3  \\Device\\Serial2\n"
      "  COM10  \\Device\\VCP0\n";
  EXPECT_EQ(Joined(WindowsPortHints("COM7", map)), listing + "COM7 is not among them\n");
  // The prefix and the lower case do not count in the comparison: this is COM10, which is in the
  // map, so no line about a missing name follows.
  EXPECT_EQ(Joined(WindowsPortHints("\\\\.\\com10", map)), listing);
  // With an empty map the question about the adapter is the whole answer, without a further line
  // saying that COM4 is not there.
  EXPECT_EQ(Joined(WindowsPortHints("COM4", {})),
            "No COM ports found on this computer: is the adapter plugged in and its driver installed (Device "
            "Manager, \"Ports (COM & LPT)\")?\n");
}

// A held port on a system that cannot tell the holder (Windows), and one
// with several: the advice follows what is known; a port that is not held
// gets none.
TEST(HeldPortAdvice, NamesTheHoldersItKnowsAndWhatToDo) {
  // No holder is known, so the advice speaks of another program and offers no kill command.
  EXPECT_EQ(Joined(HeldPortAdvice("COM3", "in use by another program: Access is denied.", {})),
            "Another program has COM3 open (a terminal program, another memxfr run, a modem or GPS service): close "
            "it, or wait until it has finished, then run this command again; two programs on one port garble each "
            "other's exchanges.\n");
  // A holder without a name is given by its number alone, and both numbers go into the one kill
  // command.
  EXPECT_EQ(Joined(HeldPortAdvice("/dev/ttyUSB0", "in use by another program: Resource temporarily unavailable",
                                  {{.Pid = 17, .Name = "minicom"}, {.Pid = 18, .Name = ""}})),
            "It is held by processes 17 (minicom), 18: wait until they have finished, or close "
            "them (kill 17 18 ends a run that hangs), then run this command again; two programs on one port garble "
            "each other's exchanges.\n");
  // The reason decides, not the list of holders: a port that could not be found gets no advice
  // even though a process is passed along.
  EXPECT_TRUE(HeldPortAdvice("/dev/ttyUSB0", "cannot open: No such file or directory", {{.Pid = 17, .Name = "minicom"}}).empty());
  // A lock file's wording counts as held too, not only the one that begins with "in use by another
  // program".
  EXPECT_TRUE(PortIsHeld("is locked by process 4242 (/var/lock/LCK..ttyUSB0)"));
}

}  // namespace
