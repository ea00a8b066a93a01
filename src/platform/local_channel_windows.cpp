// FIXME: a named pipe restricted to the user's own SID is the Windows form of
// this channel; until it exists a second start on the same data folder says
// that a launcher already runs instead of handing its command line over.

#include "platform/local_channel.hpp"

namespace qv::platform {

Result<std::unique_ptr<ChannelServer>> ChannelServer::listen(const std::string&, Handler) {
  return fail("此系统上还不能把命令行交给正在运行的启动器");
}

Result<std::string> sendOverChannel(const std::string&, const std::string&,
                                    std::chrono::milliseconds) {
  return fail("此系统上还不能把命令行交给正在运行的启动器");
}

}  // namespace qv::platform
