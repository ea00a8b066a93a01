#include "launch/game.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

#include "content/mod_metadata_cache.hpp"
#include "downloads/network.hpp"
#include "gamedata/game_version.hpp"
#include "gamedata/instance_settings.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/resolve.hpp"
#include "gamedata/version.hpp"
#include "install/complete.hpp"
#include "java/select.hpp"
#include "launch/command.hpp"
#include "launch/diagnose.hpp"
#include "launch/output_reader.hpp"
#include "launch/run_folder.hpp"
#include "launch/wrapper.hpp"
#include "platform/gpu_preference.hpp"
#include "platform/process.hpp"
#include "platform/program_search.hpp"

namespace qv {

namespace {

// Texts the game prints once its window and renderer are up.
bool showsReadiness(const std::string& line) {
  for (std::string_view marker : {"Backend library: LWJGL", "LWJGL Version",
                                  "Reloading ResourceManager", "OpenAL initialized"}) {
    if (line.find(marker) != std::string::npos) return true;
  }
  return line.find("Created: ") != std::string::npos &&
         line.find("textures-atlas") != std::string::npos;
}

// What stands in for the access token should the game print it.
constexpr std::string_view kHiddenToken = "******";

// The token is hidden from every output line we keep or pass on: the log is
// shown, exported and shared when asking for help. Offline tokens are "0".
std::string secretOf(const Account& account) {
  if (account.Type == "offline" || account.Token.size() < 8) return {};
  return account.Token;
}

void hide(std::string& line, const std::string& secret) {
  if (secret.empty()) return;
  for (size_t at = 0; (at = line.find(secret, at)) != std::string::npos;
       at += kHiddenToken.size()) {
    line.replace(at, secret.size(), kHiddenToken);
  }
}

// The Java major the version itself asks for (not the instance's override),
// which a crash diagnosis offers to switch to: 8 for documents older than the
// requirement, 0 when the document cannot be read.
int versionJavaMajor(const std::string& gameDir, const std::string& id) {
  auto v = Resolve(gameDir, id);
  if (!v) return 0;
  return v->JavaVersion && v->JavaVersion->MajorVersion > 0 ? v->JavaVersion->MajorVersion : 8;
}

// The process settings that follow the player's choices rather than the
// document: priority, the graphics adapter and outliving the launcher. The
// only place the game's environment and priority are decided.
void applyRunChoices(platform::ProcessSpec& spec, const Config& cfg) {
  spec.highPriority = cfg.HighPriority;
  // Closing the launcher leaves the game running.
  spec.outlivesLauncher = true;
  if (cfg.DedicatedGPU) {
    // Systems that keep the choice per program store it (elsewhere this
    // answers that nothing is stored); the others take it from the game's
    // environment.
    (void)platform::SetGPUPreference(spec.program, true);
    for (auto& v : platform::gpuOffloadEnvironment()) spec.extraEnv.push_back(v);
  }
}

std::optional<std::string> findProgram(std::string_view name) {
  return platform::findProgram(name);
}

std::string joinedArgv(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace

// Everything a running game's threads share.
class GameRunner {
 public:
  GameRunner(std::shared_ptr<Game> game, Hooks hooks, std::string gameDir, std::string secret,
             RunFacts facts, const LaunchRequest& req)
      : game_(std::move(game)),
        hooks_(std::move(hooks)),
        gameDir_(std::move(gameDir)),
        secret_(std::move(secret)),
        facts_(std::move(facts)),
        instances_(req.instances ? req.instances : std::make_shared<InstanceSummaries>()),
        modMetadata_(req.modMetadata ? req.modMetadata
                                     : std::make_shared<content::ModMetadataCache>()) {}

  static void attach(Game& game, std::unique_ptr<platform::Process> process) {
    std::lock_guard lock(game.mu_);
    game.process_ = std::move(process);
  }

  static void run(std::shared_ptr<GameRunner> self, std::chrono::steady_clock::time_point start) {
    std::thread out([self] { self->follow(platform::Stream::Out); });
    std::thread err([self] { self->follow(platform::Stream::Err); });
    std::thread([self, start, out = std::move(out), err = std::move(err)]() mutable {
      // The exit is the game process's own end. A child it left behind may
      // hold the pipes open for good, so the readers get a short grace to
      // drain what the game wrote, and are then stopped.
      auto code = self->game_->process_->wait();
      auto played = std::chrono::steady_clock::now() - start;
      {
        std::unique_lock lock(self->readersMu_);
        if (!self->readersDone_.wait_for(lock, kDrainGrace, [&] { return self->readers_ == 0; }))
          self->game_->process_->stopReading();
      }
      out.join();
      err.join();
      self->finish(code ? *code : -1, played);
    }).detach();
  }

 private:
  // How long output may still arrive after the game process has ended.
  static constexpr auto kDrainGrace = std::chrono::seconds(1);

  void follow(platform::Stream stream) {
    platform::Process& process = *game_->process_;
    readLines([&](char* buf, size_t len) { return process.read(stream, buf, len); },
              [&](std::string&& line) {
                hide(line, secret_);
                bool ready = hooks_.Ready && showsReadiness(line);
                game_->addLine(line);
                if (hooks_.Log) hooks_.Log(line);
                if (ready) std::call_once(readyOnce_, hooks_.Ready);
              });
    std::lock_guard lock(readersMu_);
    if (--readers_ == 0) readersDone_.notify_all();
  }

  void finish(int64_t exitCode, std::chrono::nanoseconds played) {
    const int64_t lastPlay =
        std::chrono::duration_cast<std::chrono::seconds>(game_->Started.time_since_epoch()).count();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(played).count();
    stampMeta(Context::background().with(*instances_), gameDir_, game_->ID, [&](InstanceMeta& m) {
      m.LastPlay = lastPlay;
      m.PlayTime += seconds;
    });
    {
      std::lock_guard lock(game_->mu_);
      facts_.killedByLauncher = game_->killed_;
    }
    // The mods a crash may name; a clean exit is only looked at for start-up failures, which never
    // do.
    if (exitCode != 0) facts_.mods = content::readModsFolder(game_->RunDir, *modMetadata_);
    // Even a clean exit is looked at: a game whose window could not be made may still end with 0.
    std::optional<Diagnosis> diagnosis =
        diagnoseExit(game_->RunDir, game_->Started, game_->Logs(), exitCode, facts_);
    if (hooks_.Exit) hooks_.Exit(exitCode, diagnosis, played);
    game_->donePromise_.set_value();
  }

  std::shared_ptr<Game> game_;
  Hooks hooks_;
  std::string gameDir_;
  std::string secret_;
  RunFacts facts_;
  std::shared_ptr<InstanceSummaries> instances_;
  std::shared_ptr<content::ModMetadataCache> modMetadata_;
  std::once_flag readyOnce_;
  std::mutex readersMu_;
  std::condition_variable readersDone_;
  int readers_ = 2;  // output readers still going
};

Game::~Game() = default;

std::vector<std::string> Game::Logs() const {
  std::lock_guard lock(mu_);
  return {tail_.begin(), tail_.end()};
}

void Game::Kill() {
  std::lock_guard lock(mu_);
  if (process_) {
    killed_ = true;
    process_->kill();
  }
}

void Game::addLine(std::string line) {
  std::lock_guard lock(mu_);
  tailBytes_ += line.size();
  tail_.push_back(std::move(line));
  while (tail_.size() > kLogTailLines || (tailBytes_ > kLogTailBytes && tail_.size() > 1)) {
    tailBytes_ -= tail_.front().size();
    tail_.pop_front();
  }
}

Result<std::shared_ptr<Game>> Launch(const Context& ctx, const Hooks& hooks,
                                     const LaunchRequest& request) {
  const LaunchRequest req = request;
  dl::network(ctx).sources().set(req.Config.Source);

  auto doc = LoadVersion(req.Config.GameDir, req.ID);
  if (!doc) return fail(fmt::format("找不到实例 {}", req.ID));
  // From here on the instance's own settings stand over the global ones.
  const EffectiveSettings settings =
      effectiveSettings(req.Config, doc->QV ? doc->QV->settings : InstanceSettings{});
  const Config& cfg = settings.merged;
  const bool isolated = runsIsolated(cfg, doc->QV);

  if (hooks.Stage) hooks.Stage("检查文件");
  Result<Java> java = fail("没有可用的 Java");
  std::thread javaChoice([&] {
    java = ResolveJava(ctx, req.DataDir, req.ID, cfg, JavaHooks{hooks.Stage, hooks.Progress});
  });
  Status files = Complete(ctx, cfg.GameDir, req.ID, cfg.Threads, Repair::Off, hooks.Progress);
  javaChoice.join();
  QV_TRY_STATUS(files);
  QV_TRY_STATUS(java);

  if (hooks.Stage) hooks.Stage("启动游戏");
  CommandInputs in = commandInputs(cfg, req.ID, *java, req.Account, isolated, req.Server);
  Command cmd = QV_TRY(BuildCommand(ctx, in));

  InstallOfflineSkin(req.DataDir, cmd.RunDir, req.Account);
  applyRunChoices(cmd.process, cfg);
  // The player's own variables come last so that they win.
  for (const auto& [key, value] : settings.env) cmd.process.extraEnv.emplace_back(key, value);
  const WrapperChoice wrapper = chooseWrapper(settings.wrapper, cfg.gameMode, findProgram);
  if (wrapper.gameModeMissing && hooks.Log) {
    hooks.Log("[Quillaven] 游戏模式这次没有生效：找不到 gamemoderun（没有安装 gamemode）");
  }
  if (Status wrapped = wrapProcess(cmd.process, wrapper.argv, findProgram); !wrapped) {
    if (hooks.notStarted) hooks.notStarted(wrapperFailed(wrapper.argv.front()));
    return fail(std::move(wrapped).error());
  }
  if (cfg.ZhCN) chineseByDefault(cmd.RunDir, GameVersion(cfg.GameDir, req.ID));
  QV_TRY_STATUS(ctx.check());

  auto game = std::make_shared<Game>(req.ID, cmd.RunDir);
  if (hooks.Log) {
    hooks.Log("[Quillaven] Java " + java->Version + " · " + java->Path);
    if (!wrapper.argv.empty()) hooks.Log("[Quillaven] 包装命令 " + joinedArgv(wrapper.argv));
    hooks.Log("[Quillaven] 游戏目录 " + cmd.RunDir);
  }
  game->Started = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  auto process = platform::Process::start(cmd.process);
  if (!process && !wrapper.argv.empty()) {
    if (hooks.notStarted) hooks.notStarted(wrapperFailed(wrapper.argv.front()));
    return fail(Error::wrap(fmt::format("包装命令 {} 无法运行：", wrapper.argv.front()),
                            std::move(process).error()));
  }
  if (!process) return fail(Error::wrap("无法启动 Java：", std::move(process).error()));
  if (cfg.HighPriority && !(*process)->priorityRaised() && hooks.Log) {
    hooks.Log("[Quillaven] 系统不允许提高游戏进程的优先级，已按普通优先级启动");
  }
  GameRunner::attach(*game, std::move(*process));
  RunFacts facts{.memoryByHand = cfg.MemoryMB > 0,
                 .playerJvmArgs = cfg.JvmArgs,
                 .versionJava = versionJavaMajor(cfg.GameDir, req.ID),
                 .javaMajor = java->Major,
                 .loader = doc->QV ? doc->QV->Loader : std::string(),
                 .gameVersion = GameVersion(cfg.GameDir, req.ID),
                 .wrapper = wrapper.argv.empty() ? std::string() : wrapper.argv.front()};
  GameRunner::run(std::make_shared<GameRunner>(game, hooks, cfg.GameDir, secretOf(req.Account),
                                               std::move(facts), req),
                  start);
  return game;
}

}  // namespace qv
