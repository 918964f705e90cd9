// UUCP lock files, the convention by which older serial programs (terminal
// programs, modem and fax daemons) keep out of each other's way: a file
// LCK..<device> in /var/lock or /run/lock that holds the owner's process id
// as ten ASCII characters and a newline.
#pragma once

#include <string>
#include <vector>

// The folders looked in: those MEMXFR_LOCK_DIRS names (separated by ':')
// when it is set, so that a test or an unusual system can point elsewhere;
// otherwise /var/lock and /run/lock.
std::vector<std::string> UucpLockFolders();

// The lock file's name for a serial device: "LCK.." and the name of the
// device a link resolves to (LCK..ttyUSB0 for /dev/serial/by-id/...).
std::string UucpLockName(const std::string& device);

// The lock files' names that keep a device: under the name as given (its
// last component: LCK..usb-...-port0 for a by-id link), which some programs
// lock, and under the device it resolves to, which the others lock. One
// name when both are the same.
std::vector<std::string> UucpLockNames(const std::string& device);

class TUucpLock {
 public:
  TUucpLock() = default;
  ~TUucpLock() { Release(); }
  TUucpLock(const TUucpLock&) = delete;
  TUucpLock& operator=(const TUucpLock&) = delete;

  // Refuses the device (false, reason "is locked by process N (<file>)")
  // when a live process holds a lock on it, under any of its names, in one
  // of the folders; removes the locks of processes that are gone; then
  // leaves a lock of this process, under the resolved name, in the first
  // folder that takes one. A folder this process may not write to is only
  // read; a lock that cannot be made for any other reason refuses the
  // device ("cannot be locked: ..."), and none made at all is Unlocked().
  bool Take(const std::string& device, const std::vector<std::string>& folders, std::string& reason);
  // Removes this process's lock file, if it made one and it is still that
  // file, holding this process's id.
  void Release();
  // The lock file this process holds, or empty.
  const std::string& File() const { return Held; }
  // Why the port was taken without a lock file (no lock folder exists, or
  // none takes a file of this user); empty when it has one, or was refused.
  const std::string& Unlocked() const { return Notice; }

 private:
  enum class TCreated { Held, Closed, Failed };
  TCreated Create(const std::string& folder, const std::string& name, std::string& why);

  std::string Held;
  std::string Identity;  // of the file Held names, as this run made it
  std::string Notice;
};
