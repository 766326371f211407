// A stand-in program that records how it was called: each run writes its
// arguments into a file of its own in the recorder's folder and exits with
// the configured status. Used where the real program would open windows
// (xdg-open, dbus-send).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lk::test {

class ArgvRecorder {
 public:
  // `name` is the program's file name; `exit_status` what every run returns.
  explicit ArgvRecorder(const std::string& name = "recorder", int exit_status = 0);
  ~ArgvRecorder();
  ArgvRecorder(const ArgvRecorder&) = delete;
  ArgvRecorder& operator=(const ArgvRecorder&) = delete;

  std::filesystem::path program() const { return program_; }
  // The arguments (without the program name) of every run so far, oldest first.
  std::vector<std::vector<std::string>> calls() const;
  // Waits up to `timeout_ms` for at least `n` runs to have finished.
  bool wait_for_calls(std::size_t n, int timeout_ms = 5000) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path program_;
};

}  // namespace lk::test
