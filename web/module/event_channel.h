// The --json events of a run in the page: each line goes to the page's
// bridge as it is written (Module.tavWeb.event), beside the console's text
// on standard output.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace tav::web {

class EventChannel final : private std::streambuf, public std::ostream {
  public:
    EventChannel() : std::ostream(static_cast<std::streambuf*>(this)) {}

  private:
    int_type overflow(int_type ch) override;
    int sync() override;
    void sendLines();

    std::string pending_;
};

}  // namespace tav::web
