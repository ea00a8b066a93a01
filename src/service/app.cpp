#include "service/app.hpp"

#include "core/json_text.hpp"
#include "downloads/network.hpp"
#include "downloads/sources.hpp"
#include "launch/diagnosis.hpp"
#include "launch/game.hpp"
#include "media/image_proxy.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "service/caches.hpp"
#include "service/http_server.hpp"
#include "service/method_registry.hpp"
#include "service/method_seams.hpp"
#include "service/method_tables.hpp"
#include "service/pending_updates.hpp"
#include "service/startup.hpp"

namespace qv {

std::unique_ptr<App> App::New(const std::string& dataDir, const std::string& baseDir,
                              Startup startup) {
  (void)fs::makeDirs(dataDir);  // a failure shows up later, when files are written
  auto random = crypto::randomBytes(16);
  // Without a random source there is no safe token; no service may start then.
  std::string token = random ? crypto::toHex(*random) : std::string();
  auto store = std::make_unique<Store>(dataDir, baseDir);
  auto accounts = std::make_unique<Accounts>(dataDir);
  auto app = std::unique_ptr<App>(
      new App(dataDir, std::move(token), std::move(store), std::move(accounts)));
  if (startup == Startup::Run) runStartupSteps(*app);
  return app;
}

App::App(std::string dataDir, std::string token, std::unique_ptr<Store> store,
         std::unique_ptr<Accounts> accounts)
    : dataDir_(std::move(dataDir)),
      store_(std::move(store)),
      accounts_(std::move(accounts)),
      token_(std::move(token)),
      network_(std::make_unique<dl::Network>()),
      caches_(std::make_unique<Caches>(dataDir_)),
      pendingUpdates_(std::make_unique<PendingUpdates>()),
      imageSlots_(std::make_unique<ImageFetchSlots>()),
      playHistory_(std::make_unique<PlayHistory>(dataDir_)),
      root_(caches_->handDown(Context::background().with(*network_).with(*imageSlots_))),
      seams_(std::make_unique<MethodSeams>()) {
  // The settings' source holds from the first request on, before any
  // start-up work runs.
  network_->sources().set(store_->Get().Source);
}

App::~App() {
  // Nothing new starts; the task, the sign-in wait and the game watchers are
  // told. Closing the queues first means no worker waits for a page that is
  // no longer reading.
  runner_.requestStop();
  events_.close();
  runner_.join();
  network_->sources().stop();
  server_.reset();
}

Result<std::string> App::Serve(const std::string& address) {
  if (token_.size() != 32) return fail("无法读取系统随机数");
  QV_TRY_STATUS(methodsReady());
  serving_ = true;
  if (!server_) server_ = std::make_unique<HttpServer>(*this);
  auto bound = QV_TRY(server_->start(address));
  return "http://" + bound + "/#" + token_;
}

bool App::authed(std::string_view header, std::string_view query) const {
  std::string_view given = header.empty() ? query : header;
  if (given.size() != token_.size() || token_.empty()) return false;
  // Compare every byte so the time taken says nothing about the token.
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token_[i]);
  return diff == 0;
}

void App::progress(const Progress& p) {
  emit("progress", json{{"stage", p.Stage},
                        {"done", p.Done},
                        {"total", p.Total},
                        {"bytes", p.Bytes},
                        {"speed", p.Speed}});
}

InstallEnv App::env() {
  InstallEnv e;
  e.cfg = store_->Get();
  e.DataDir = dataDir_;
  e.Progress = [this](const Progress& p) { progress(p); };
  e.Stage = [this](const std::string& s) { emit("stage", s); };
  return e;
}

App::RunState App::runState() const {
  return RunState{runner_.busy(), games_.lastDiagnosis(), games_.running() != nullptr};
}

void App::setOnLaunched(std::function<void(bool)> hook) {
  // Read without a lock by the game's reader threads, which only exist once
  // the service serves.
  if (serving_) return;
  onLaunched_ = std::move(hook);
}

void App::launched(bool closeOnLaunch) const {
  if (onLaunched_) onLaunched_(closeOnLaunch);
}

void App::addRoutes(RouteTable table) { extraTables_.push_back(std::move(table)); }

void App::useSeams(MethodSeams seams) { *seams_ = std::move(seams); }

Status App::methodsReady() {
  std::call_once(routesOnce_, [this] {
    auto registry = std::make_unique<MethodRegistry>();
    methodsBuilt_ = addBuiltInMethods(*registry, *this, *seams_);
    for (auto& table : extraTables_) {
      if (methodsBuilt_) methodsBuilt_ = registry->add(std::move(table));
    }
    extraTables_.clear();
    if (methodsBuilt_) methods_ = std::move(registry);
  });
  return methodsBuilt_;
}

const Handler* App::route(const std::string& name) {
  if (!methodsReady()) return nullptr;
  return methods_->find(name);
}

std::vector<std::string> App::methodNames() {
  if (!methodsReady()) return {};
  return methods_->names();
}

}  // namespace qv
