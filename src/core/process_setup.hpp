// Starting a child the same way everywhere: explicit argv, empty standard
// input, piped outputs, signal mask and dispositions reset so the child
// behaves as if started from a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include "core/bp.hpp"

#include "core/child_registry.hpp"
#include "core/process.hpp"

namespace lk {

// Throws boost::system::system_error when the program cannot be started.
boost::process::v2::process make_child_process(boost::asio::any_io_executor ex, const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               boost::asio::readable_pipe& out, boost::asio::readable_pipe& err,
                                               const ProcessOptions& options);

// Lists a child in the registry for as long as the object lives.
class ChildRegistration {
 public:
  explicit ChildRegistration(pid_t pid) : pid_(pid) { register_child(pid_); }
  ~ChildRegistration() { unregister_child(pid_); }
  ChildRegistration(const ChildRegistration&) = delete;
  ChildRegistration& operator=(const ChildRegistration&) = delete;

 private:
  pid_t pid_;
};

}  // namespace lk
