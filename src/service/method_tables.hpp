#pragma once
// Each group of RPC methods lives in its own file and hands its entries to
// one of the three route tables.

#include "service/app.hpp"

namespace qv {

RouteTable stateMethods(App& app);    // state
RouteTable launchMethods(App& app);   // launch, cancel, kill, logs, exportLog
RouteTable accountMethods(App& app);  // addOffline, msLogin, msCancel, selectAccount, removeAccount
// versions, loaderVersions, createInstance, deleteInstance, renameInstance,
// select, setConfig, javaList, open
RouteTable instanceMethods(App& app);
// search, installProject, installPack, content, toggleContent, deleteContent,
// contentInfo, checkUpdates, applyUpdates
RouteTable contentMethods(App& app);

}  // namespace qv
