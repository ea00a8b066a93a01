#pragma once
// The method tables of the subsystems; each lives in its own file, beside
// the wrappers it declares, and the method registry takes them all.

#include "service/account_methods.hpp"
#include "service/app.hpp"
#include "service/world_methods.hpp"

namespace qv {

class MethodRegistry;
struct MethodSeams;

RouteTable stateMethods(App& app);   // state
RouteTable launchMethods(App& app);  // launch, cancel, kill, logs, exportLog
// versions, loaderVersions, createInstance, deleteInstance, renameInstance,
// select, setConfig, javaList, open
RouteTable instanceMethods(App& app);
RouteTable instanceSettingsMethods(App& app);  // setInstanceSettings
// search, installProject, installPack, content, toggleContent, deleteContent,
// contentInfo, checkUpdates, applyUpdates, undoUpdate
RouteTable contentMethods(App& app);
RouteTable exportMethods(App& app);    // exportPack
RouteTable historyMethods(App& app);   // playHistory
RouteTable repairMethods(App& app);    // fix
RouteTable pictureMethods(App& app);   // screenshots, coverFromShot, coverReset
RouteTable optimizeMethods(App& app);  // optimizeState, setSticky, setGPU, perfMods, optimizeAll

// Adds every table above and those of accounts, saves, servers and skins;
// fails on the first name that is taken twice.
Status addBuiltInMethods(MethodRegistry& registry, App& app, const MethodSeams& seams);

}  // namespace qv
