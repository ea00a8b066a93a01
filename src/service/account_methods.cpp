// Adding offline accounts, the Microsoft sign-in in the background, and
// choosing or removing the account used for launching.
#include "service/account_methods.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "platform/shell_open.hpp"
#include "service/method_tables.hpp"
#include "service/typed_method.hpp"

namespace qv {

namespace {

json summary(const Account& a) { return json{{"id", a.ID}, {"name", a.Name}, {"type", a.Type}}; }

// Waits for the user to approve the sign-in, then stores the account. Only
// an account or a failure is reported; a stopped wait says nothing.
void signInWait(App& app, const Context& ctx, const std::string& clientID, const DeviceCode& code,
                const PollClock& clock) {
  auto got = MSPoll(ctx, clientID, code, clock);
  if (got) {
    app.accounts().Put(*got);
    app.store().Update([&](Config& c) { c.Account = got->ID; });
    app.emitWait("account", json{{"ok", got->Name}});
  } else if (!got.error().is(ErrorKind::Cancelled)) {
    // The wait's own deadline is the codes' expiry: say so in the player's
    // words rather than the context's.
    std::string text =
        got.error().is(ErrorKind::DeadlineExceeded) ? "登录超时" : got.error().text();
    app.emitWait("account", json{{"error", text}});
  }
}

// The pending Microsoft sign-in wait: at most one. Once msCancel or a newer
// msLogin returns, the old wait has said all it will say.
struct PendingWait {
  std::mutex mu;  // guards both below
  Context::CancelFn stop;
  std::shared_future<void> ended;
};

struct NameParams {
  std::string Name;
  static auto fields() { return std::tuple{field("Name", &NameParams::Name)}; }
};

// Account ids are looked up, never turned into paths here.
struct AccountParams {
  std::string ID;
  static auto fields() { return std::tuple{field("ID", &AccountParams::ID)}; }
};

// With pending.mu held: stops the pending wait and waits until it has ended.
// The wait never takes pending.mu, and it ends promptly once stopped.
void stopPending(PendingWait& pending) {
  if (pending.stop) pending.stop();
  if (pending.ended.valid()) pending.ended.wait();
}

}  // namespace

RouteTable accountMethods(App& app, AccountSeams seams) {
  if (!seams.openPath)
    seams.openPath = [](const std::string& target) { return platform::OpenPath(target); };
  if (!seams.pollClock.now || !seams.pollClock.sleep) seams.pollClock = realPollClock();

  auto pending = std::make_shared<PendingWait>();

  return {
      {"addOffline",
       typed<NameParams>(app,
                         [&app](const Context&, const NameParams& p) -> Result<json> {
                           Account account = QV_TRY(OfflineAccount(text::trimSpace(p.Name)));
                           app.accounts().Put(account);
                           app.store().Update([&](Config& c) { c.Account = account.ID; });
                           return summary(account);
                         })},
      {"msLogin",
       bare(app,
            [&app, seams, pending](const Context& ctx) -> Result<json> {
              std::string clientID = text::trimSpace(app.store().Get().MSClientID);
              DeviceCode code = QV_TRY(MSDeviceCode(ctx, clientID));

              {
                std::lock_guard lock(pending->mu);
                // The service is going away and has already ended the last wait.
                if (app.stopping()) return fail(Error::cancelled());
                stopPending(*pending);
                // Derived from the service's lifetime, so the wait ends with it.
                auto [root, release] = app.lifetime().withCancel();
                Context wait =
                    root.withDeadline(Context::Clock::now() + std::chrono::seconds(code.ExpiresIn));
                pending->stop = release;
                auto ended = std::make_shared<std::promise<void>>();
                pending->ended = ended->get_future().share();
                bool started = app.spawn(
                    [&app, wait, release, ended, clientID, code, clock = seams.pollClock] {
                      signInWait(app, wait, clientID, code, clock);
                      release();
                      ended->set_value();
                    });
                if (!started) {
                  release();
                  ended->set_value();
                  return fail(Error::cancelled());
                }
              }

              (void)seams.openPath(code.VerificationURI);  // the page shows the address as well
              return json{{"code", code.UserCode}, {"url", code.VerificationURI}};
            })},
      {"msCancel", bare(app,
                        [pending](const Context&) -> Result<json> {
                          std::lock_guard lock(pending->mu);
                          stopPending(*pending);
                          return json(nullptr);
                        })},
      {"selectAccount",
       typed<AccountParams>(app,
                            [&app](const Context&, const AccountParams& p) -> Result<json> {
                              // Not checked here: launching reports an id that names no account.
                              app.store().Update([&](Config& c) { c.Account = p.ID; });
                              return json(nullptr);
                            })},
      {"removeAccount",
       typed<AccountParams>(app,
                            [&app](const Context&, const AccountParams& p) -> Result<json> {
                              const std::string& id = p.ID;
                              app.accounts().Remove(id);
                              if (app.store().Get().Account == id) {
                                app.store().Update([&](Config& c) {
                                  if (c.Account == id) c.Account.clear();
                                });
                              }
                              return json(nullptr);
                            })},
  };
}

}  // namespace qv
