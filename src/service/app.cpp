#include "service/app.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "launch/diagnosis.hpp"
#include "launch/game.hpp"
#include "platform/process.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "service/http_server.hpp"

namespace qv {

namespace {
constexpr auto kLogFlushDelay = std::chrono::milliseconds(80);
constexpr size_t kLogBatch = 400;
constexpr auto kEmitWait = std::chrono::seconds(2);
}  // namespace

std::unique_ptr<App> App::New(const std::string& dataDir, const std::string& baseDir) {
  (void)fs::makeDirs(dataDir);  // a failure shows up later, when files are written
  auto random = crypto::randomBytes(16);
  // Without a random source there is no safe token; no service may start then.
  std::string token = random ? crypto::toHex(*random) : std::string();
  auto store = std::make_unique<Store>(dataDir, baseDir);
  auto accounts = std::make_unique<Accounts>(dataDir);
  return std::unique_ptr<App>(new App(dataDir, std::move(token), std::move(store), std::move(accounts)));
}

App::App(std::string dataDir, std::string token, std::unique_ptr<Store> store,
         std::unique_ptr<Accounts> accounts)
    : dataDir_(std::move(dataDir)),
      store_(std::move(store)),
      accounts_(std::move(accounts)),
      token_(std::move(token)) {
  logFlusher_ = std::thread([this] { flushLoop(); });
}

App::~App() {
  stopping_ = true;
  cancelTask();
  {
    std::lock_guard lock(msMu);
    if (msStop) msStop();
  }
  {
    std::lock_guard lock(mu_);
    for (auto& q : subs_) q->close();
  }
  std::vector<Worker> workers;
  {
    std::lock_guard lock(workersMu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
  server_.reset();
  logCv_.notify_all();
  if (logFlusher_.joinable()) logFlusher_.join();
}

Result<std::string> App::Serve(const std::string& address) {
  if (token_.size() != 32) return fail("无法读取系统随机数");
  if (!server_) server_ = std::make_unique<HttpServer>(*this);
  auto bound = QV_TRY(server_->start(address));
  return "http://" + bound + "/#" + token_;
}

bool App::authed(std::string_view header, std::string_view query) const {
  std::string_view given = header.empty() ? query : header;
  if (given.size() != token_.size() || token_.empty()) return false;
  // Compare every byte so the time taken says nothing about the token.
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token_[i]);
  return diff == 0;
}

EventText App::encodeEvent(std::string_view type, const json& data) const {
  json envelope = json::object();
  envelope["data"] = data;
  envelope["type"] = type;
  return std::make_shared<const std::string>(encodeJSON(envelope));
}

void App::emit(std::string_view type, const json& data) {
  EventText text = encodeEvent(type, data);
  std::lock_guard lock(mu_);
  for (auto& q : subs_) q->offer(text);
}

void App::emitWait(std::string_view type, const json& data) {
  EventText text = encodeEvent(type, data);
  std::vector<std::shared_ptr<EventQueue>> queues;
  {
    std::lock_guard lock(mu_);
    queues.assign(subs_.begin(), subs_.end());
  }
  for (auto& q : queues) q->offerWait(text, kEmitWait);
}

void App::logLine(std::string line) {
  bool wasArmed;
  {
    std::lock_guard lock(logMu_);
    logPend_.push_back(std::move(line));
    wasArmed = logArmed_;
    logArmed_ = true;
  }
  if (!wasArmed) logCv_.notify_all();
}

void App::flushLogs() {
  // Lines are taken and sent under one hold of logSendMu_: the scheduled
  // flush and a direct one (before "ready" or "exit") run on different
  // threads, and newer lines must never overtake older ones.
  std::lock_guard sending(logSendMu_);
  std::vector<std::string> lines;
  {
    std::lock_guard lock(logMu_);
    lines.swap(logPend_);
    logArmed_ = false;
  }
  for (size_t i = 0; i < lines.size(); i += kLogBatch) {
    size_t end = std::min(lines.size(), i + kLogBatch);
    json batch = json::array();
    for (size_t k = i; k < end; ++k) batch.push_back(std::move(lines[k]));
    emitWait("logs", batch);
  }
}

// Runs the scheduled flush 80 ms after the first line of a batch is queued.
void App::flushLoop() {
  std::unique_lock lock(logMu_);
  while (!stopping_) {
    logCv_.wait(lock, [&] { return stopping_ || logArmed_; });
    if (stopping_) break;
    logCv_.wait_for(lock, kLogFlushDelay, [&] { return stopping_.load(); });
    if (stopping_) break;
    lock.unlock();
    flushLogs();
    lock.lock();
  }
}

void App::progress(const Progress& p) {
  emit("progress", json{{"stage", p.Stage}, {"done", p.Done}, {"total", p.Total},
                        {"bytes", p.Bytes}, {"speed", p.Speed}});
}

InstallEnv App::env() {
  InstallEnv e;
  e.Cfg = store_->Get();
  e.DataDir = dataDir_;
  e.Progress = [this](const Progress& p) { progress(p); };
  e.Stage = [this](const std::string& s) { emit("stage", s); };
  return e;
}

Status App::background(const std::string& label, Task task) {
  Context ctx = Context::background();
  {
    std::lock_guard lock(mu_);
    // Test and claim under one lock hold, so two requests never both start.
    if (!busy_.empty()) return fail(fmt::format("正在{}，请稍候", busy_));
    auto [child, cancel] = Context::background().withCancel();
    ctx = child;
    busy_ = label;
    cancel_ = cancel;
  }
  emit("task", json{{"label", label}, {"state", "start"}});
  spawn([this, label, ctx, task = std::move(task)] {
    Status result = task(ctx);
    Context::CancelFn cancel;
    {
      std::lock_guard lock(mu_);
      busy_.clear();
      cancel.swap(cancel_);
    }
    if (cancel) cancel();
    if (result) {
      emitWait("task", json{{"label", label}, {"state", "done"}});
      return;
    }
    const Error& e = result.error();
    emitWait("task", json{{"label", label}, {"state", e.isCancelled() ? "cancelled" : "error"}, {"error", e.text()}});
  });
  return {};
}

void App::cancelTask() {
  Context::CancelFn cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

std::string App::busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

bool App::spawn(std::function<void()> work) {
  std::lock_guard lock(workersMu_);
  // The destructor sets stopping_ before it takes the workers under this
  // lock, so nothing can start after they have been joined.
  if (stopping_) return false;
  // Join threads that have finished so a long session does not pile them up.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([work = std::move(work), done] {
    work();
    done->store(true);
  });
  workers_.push_back(Worker{std::move(t), done});
  return true;
}

std::shared_ptr<Game> App::runningGame() const {
  std::lock_guard lock(mu_);
  return game_;
}

bool App::gameRunning(const std::string& id) const {
  std::lock_guard lock(mu_);
  return game_ && game_->ID == id;
}

App::RunState App::runState() const {
  std::lock_guard lock(mu_);
  return RunState{busy_, lastDx_, game_ != nullptr};
}

void App::setGame(std::shared_ptr<Game> game) {
  std::lock_guard lock(mu_);
  game_ = std::move(game);
}

void App::clearDiagnosis() {
  std::lock_guard lock(mu_);
  lastDx_.reset();
}

void App::gameEnded(std::vector<std::string> tail, std::shared_ptr<const Diagnosis> dx) {
  std::lock_guard lock(mu_);
  lastLog_ = std::move(tail);
  game_.reset();
  lastDx_ = std::move(dx);
}

std::vector<std::string> App::currentLogs() const {
  std::shared_ptr<Game> game;
  {
    std::lock_guard lock(mu_);
    if (!game_) return lastLog_;
    game = game_;
  }
  return game->Logs();
}

void App::addRoutes(RouteTable table) { extraTables_.push_back(std::move(table)); }

const Handler* App::route(const std::string& name) {
  std::call_once(routesOnce_, [this] {
    std::vector<RouteTable> tables{methodsTable(*this), extraMethodsTable(*this), featureMethodsTable(*this)};
    for (auto& t : extraTables_) tables.push_back(std::move(t));
    // Later tables replace earlier entries of the same name.
    for (auto& table : tables) {
      for (auto& [n, h] : table) {
        auto it = std::find_if(routes_.begin(), routes_.end(), [&](auto& r) { return r.first == n; });
        if (it != routes_.end()) {
          it->second = std::move(h);
        } else {
          routes_.emplace_back(n, std::move(h));
        }
      }
    }
    std::sort(routes_.begin(), routes_.end(), [](auto& a, auto& b) { return a.first < b.first; });
  });
  auto it = std::lower_bound(routes_.begin(), routes_.end(), name,
                             [](const auto& r, const std::string& n) { return r.first < n; });
  if (it == routes_.end() || it->first != name) return nullptr;
  return &it->second;
}

std::shared_ptr<EventQueue> App::subscribe() {
  auto q = std::make_shared<EventQueue>(512);
  std::lock_guard lock(mu_);
  if (stopping_) q->close();
  subs_.insert(q);
  return q;
}

void App::unsubscribe(const std::shared_ptr<EventQueue>& q) {
  std::lock_guard lock(mu_);
  subs_.erase(q);
}

size_t App::subscriberCount() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

}  // namespace qv
