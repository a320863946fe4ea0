/*
 * Puts the simulated parts together into one Platform. The desktop, the injectors and the test
 * control are all built on test_desk_cell(), so that they work on the same desk state and feed
 * log.
 */
#include "platform/sim/sim_backend.h"

#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_hotkey.h"
#include "platform/sim/sim_inject.h"
#include "platform/sim/test_desk.h"

namespace vorn {
namespace {

// No one is asked: the file is the one the command names.
class GivenFileChoice : public FileChoice {
 public:
  std::optional<std::string> file_to_read(Shell&, const FileQuestion&,
                                          const std::optional<std::string>& given) override {
    // A command that names no path gets none back.
    return given;
  }
  std::optional<std::string> file_to_write(Shell&, const FileQuestion&, const std::string&,
                                           const std::optional<std::string>& given) override {
    return given;
  }
};

}  // namespace

Platform make_sim_platform() {
  Platform p;
  p.new_capture = [] { return make_sim_capture(); };
  // This source is separate from those new_capture makes: each has its own callback, so an event
  // delivered to one does not reach another.
  p.keyboard = std::shared_ptr<CaptureSource>(make_sim_capture());
  p.desktop = std::shared_ptr<Desktop>(make_sim_desktop(test_desk_cell()));
  p.new_injector = []() -> std::unique_ptr<InputInjector> { return make_sim_injector(test_desk_cell()); };
  p.hotkeys = std::make_shared<SimHotkeys>();
  p.files = std::make_shared<GivenFileChoice>();
  p.test_control = std::make_shared<SimTestControl>(test_desk_cell());
  return p;
}

}  // namespace vorn
