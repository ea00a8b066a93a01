// Real crash logs and reports, each mapped to the cause the player should be
// told about. Files with no row of their own must fall through to the
// generic answer rather than be mistaken for something else.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "launch/diagnose.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

// Loads a whole crash fixture as one string for diagnoseEvidence. The stream is not checked, so a
// file that cannot be opened comes back as an empty string, the same as a file with nothing in it.
// A caller that needs to tell a bad path from a wrong diagnosis has to test for emptiness itself,
// as the first test does.
std::string readFixture(const std::string& name) {
  // Binary mode keeps line endings as they were captured. A log with CRLF then reaches the
  // diagnosis unchanged on Windows too, where text mode would strip the carriage returns.
  std::ifstream in(testing::fixturesDir() + "/crashes/" + name, std::ios::binary);
  std::stringstream ss;
  // Inserting an empty or unopened buffer only sets the fail bit on ss, and str() still returns an
  // empty string, so this step neither throws nor hangs.
  ss << in.rdbuf();
  return ss.str();
}

// Diagnoses each log from its text alone: no RunFacts are passed, so there is no list of installed
// mods and no jar to name. That is why a conflict expects the fix "mods" with an empty argument
// here, while crash_mods_test.cpp expects "disable" with a file name for the same kind of log.
TEST(CrashFixturesTest, EachRealLogGetsItsCause) {
  QV_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    const char* title;
    // Key of the action offered to the player, empty where none is expected. "log" occurs in
    // exactly the rows with the generic title, so a log that gains a cause of its own needs both
    // columns changed.
    const char* fix;
    // Its meaning depends on fix: a mod id for "dep", "auto" or "more" for "memory", and a Java
    // major version for "java". Where Java is too old the number follows from the class file
    // version minus 44, so class 60 gives "16", 61 gives "17" and 65 gives "21".
    const char* fixArg;
  } cases[] = {
      {"a_overwrite_conflict_carpetfixes_vs_carpet.txt", "模组冲突", "mods", ""},
      {"a_redirect_conflict_dontdropit_vs_inventory_control_tweaks.txt", "模组冲突", "mods", ""},
      {"b_forge_1.16_file_is_a_fabric_mod_sodium.txt", "模组装错了加载器", "mods", ""},
      {"b_neoforge_skipping_jar_is_a_fabric_mod.txt", "模组装错了加载器", "mods", ""},
      {"c_ticking_block_entity_ironfurnaces.txt", "模组出错导致崩溃", "mods", ""},
      {"c_ticking_entity_iceandfire_classcast.txt", "模组出错导致崩溃", "mods", ""},
      // Without the version's own Java known there is nothing to switch to.
      {"d_mixin_error_loading_class_major_65_forge.txt", "Java 版本太新", "", ""},
      {"d_unsupported_class_file_major_65_optifabric_asm.txt", "Java 版本太新", "", ""},
      {"e_hs_err_liquidbounce_libcef_sigill.txt", "本地代码崩溃", "", ""},
      {"e_hs_err_spark_libasyncprofiler_forge_server_aarch64.txt", "本地代码崩溃", "", ""},
      {"f_incompatible_mods_loader_too_old_several_mods.txt", "加载器版本不对", "", ""},
      {"f_incompatible_mods_version_between_exclusive_mc26.txt", "模组与游戏版本不匹配", "mods",
       ""},
      {"g_neoforge_missing_mandatory_forge_for_forge_mod.txt", "模组装错了加载器", "mods", ""},
      {"g_neoforge_missing_or_unsupported_exact_neoforge_range.txt", "加载器版本不对", "", ""},
      {"h_forge_mod_requires_newer_forge_patchouli_server.txt", "加载器版本不对", "", ""},
      {"h_forge_mod_requires_older_forge_another_furniture.txt", "加载器版本不对", "", ""},
      {"i_hs_err_native_frames_macos_glprogrammability_glengine_iris.txt", "显卡驱动崩溃", "", ""},
      {"bind_exception_address_already_in_use.txt", "端口被占用", "", ""},
      {"bind_exception_netty_address_already_in_use.txt", "端口被占用", "", ""},
      {"could_not_find_or_load_main_class_knotclient.txt", "游戏文件损坏", "verify", ""},
      {"could_not_find_or_load_main_class_vanilla.txt", "游戏文件损坏", "verify", ""},
      {"exception_access_violation_hs_err_atio6axx.txt", "显卡驱动崩溃", "", ""},
      {"exception_access_violation_ig4dev32_game_log.txt", "显卡驱动崩溃", "", ""},
      {"fabric_conflicting_mods_old_loader_0.11.txt", "模组冲突", "mods", ""},
      {"fabric_duplicate_asm_classes_on_classpath.txt", "游戏意外退出", "log", ""},
      {"fabric_duplicate_mod_id_old_loader.txt", "模组重复", "mods", ""},
      {"fabric_incompatible_breaks_0.12_unmet_listing.txt", "模组冲突", "mods", ""},
      {"fabric_incompatible_breaks_modern_0.15.txt", "模组冲突", "mods", ""},
      // A mod for another game version stops the game even once its dependency is installed.
      {"fabric_missing_dependency_and_wrong_minecraft_version.txt", "模组与游戏版本不匹配", "mods",
       ""},
      {"fabric_missing_dependency_old_loader_0.11.txt", "缺少前置模组", "dep", "fabric"},
      {"fabric_missing_dependency_requires_which_is_missing.txt", "缺少前置模组", "dep",
       "roughlyenoughitems"},
      // The loader itself is not a catalogue project to install.
      {"fabric_requires_version_of_mod_wrong_version_present.txt", "加载器版本不对", "", ""},
      {"forge_duplicate_mods_found_1.20.1.txt", "模组重复", "mods", ""},
      {"forge_duplicate_mods_found_exception_1.12.2.txt", "模组重复", "mods", ""},
      {"forge_missing_mandatory_dependencies.txt", "缺少前置模组", "dep", "vampirism"},
      {"glfw_65542_driver_does_not_support_opengl_crash-report.txt", "显卡驱动不支持 OpenGL", "",
       ""},
      {"heap_invalid_initial_size_32bit_jvm.txt", "内存设置过大", "memory", "auto"},
      {"heap_reserve_failed_32bit_jvm.txt", "内存设置过大", "memory", "auto"},
      {"heap_reserve_failed_launcher_output.txt", "内存设置过大", "memory", "auto"},
      {"illegal_access_error_old_forge_1.16.5_java16.txt", "游戏意外退出", "log", ""},
      {"inaccessible_object_exception_old_forge_1.16.5_java16plus.txt", "Java 版本太新", "java",
       "8"},
      {"java_too_old_class60_on_java8.txt", "Java 版本太旧", "java", "16"},
      {"launchwrapper_on_java9_classcast.txt", "Java 版本太新", "java", "8"},
      {"lwjgl_platform_mismatch_failed_to_load_library.txt", "游戏意外退出", "log", ""},
      {"mixin_apply_failed.txt", "模组注入失败", "mods", ""},
      {"modlauncher_old_forge_on_java17_nosuchfield_ucp.txt", "游戏意外退出", "log", ""},
      {"out_of_memory_java_heap_space_crash-report.txt", "游戏内存不足", "memory", "more"},
      {"out_of_memory_native_commit_failed.txt", "游戏意外退出", "log", ""},
      {"pixel_format_not_accelerated_crash-report.txt", "显卡驱动不支持 OpenGL", "", ""},
      {"rendering_overlay_crash-report.txt", "模组出错导致崩溃", "mods", ""},
      {"rendering_overlay_details_forge_1.20.1.txt", "游戏意外退出", "log", ""},
      {"unsatisfied_link_error_lwjgl_dll.txt", "本地库加载失败", "verify", ""},
      {"unsupported_class_version_56_on_java8_main.txt", "Java 版本太旧", "java", "12"},
      {"unsupported_class_version_65_on_java17_fabric.txt", "Java 版本太旧", "java", "21"},
      {"unsupported_class_version_bundler_61_on_55_server.txt", "Java 版本太旧", "java", "17"},
      {"unsupported_class_version_linkage_error_main_class_65_on_61.txt", "Java 版本太旧", "java",
       "21"},
      {"zip_invalid_loc_header.txt", "游戏文件损坏", "verify", ""},
  };
  for (const auto& c : cases) {
    std::string text = readFixture(c.file);
    // Stops at the first unreadable fixture, since every comparison after it would only judge the
    // diagnosis of an empty string. The rows behind it are then not run.
    ASSERT_FALSE(text.empty()) << c.file;
    Diagnosis d = diagnoseEvidence(text, 1, "");
    // These checks carry on after a failure, so one run shows every row that went wrong. The file
    // name in the message is what tells the rows apart, as they all fail on the same source line.
    EXPECT_EQ(d.Title, c.title) << c.file;
    EXPECT_EQ(d.Fix, c.fix) << c.file;
    EXPECT_EQ(d.FixArg, c.fixArg) << c.file;
    // The generic answer matched no known cause, so it is allowed to have nothing to quote. Any
    // other title must bring the evidence it was based on.
    if (d.Title != "游戏意外退出") {
      EXPECT_FALSE(d.Evidence.empty()) << c.file;
    }
  }
}

// The details that carry names out of the log.
TEST(CrashFixturesTest, DetailsNameWhatTheLogNames) {
  QV_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    // The complete sentence, compared exactly, so a changed space or punctuation mark fails the
    // row. The names and versions in it have to be picked out of the log, since no other facts are
    // given.
    const char* detail;
  } cases[] = {
      {"java_too_old_class60_on_java8.txt",
       "这个版本或其中的模组需要 Java 16，而当前用的是 Java 8。"},
      {"forge_missing_mandatory_dependencies.txt", "「werewolves」需要前置「vampirism」。"},
      {"fabric_missing_dependency_requires_which_is_missing.txt",
       "「Roughly Searchable」需要「roughlyenoughitems」 6.0.2 or later，但没有安装或版本不对。"},
      {"mixin_apply_failed.txt",
       "模组「enhancedblockentities」与当前游戏或其他模组冲突，试着更新或移除它。"},
      {"exception_access_violation_hs_err_atio6axx.txt",
       "游戏在显卡驱动（atio6axx.dll）里崩溃了（EXCEPTION_ACCESS_"
       "VIOLATION）。请把显卡驱动更新到最新版本"
       "（Linux 上即 Mesa 或 NVIDIA 驱动），并确认系统里没有混装不同版本的驱动。"},
      {"c_ticking_entity_iceandfire_classcast.txt",
       "游戏在更新实体时崩溃了，出错的代码是 "
       "com.github.alexthe666.iceandfire.entity.EntityDragonFireCharge，它不属于游戏本身，通常来自"
       "某个模组。请在模组页找到它所在的模组，更新或停用它。"},
      {"a_redirect_conflict_dontdropit_vs_inventory_control_tweaks.txt",
       "「dontdropit」和「inventory_control_tweaks」修改了游戏里的同一处代码，两者不能同时使用。请"
       "停用其中一个，或换成互相兼容的版本。"},
      {"h_forge_mod_requires_older_forge_another_furniture.txt",
       "模组「another_furniture」需要 Forge 41 or above, and below 41.0.64，当前是 "
       "41.0.98。请在实例设置里换用它要求的加载器版本，或换一个版本的模组。"},
      {"f_incompatible_mods_loader_too_old_several_mods.txt",
       "有模组需要更新的加载器：请把 Fabric Loader 从 0.16.4 换成 0.16.10 or "
       "later（在实例设置里重新安装加载器）。"},
  };
  // Only the sentence is checked here, because all nine files also have a row in the test above
  // for title, fix and evidence. There is no emptiness check: an unreadable file shows up as a
  // wrong Detail, as the expected names cannot come from empty text.
  for (const auto& c : cases)
    EXPECT_EQ(diagnoseEvidence(readFixture(c.file), 1, "").Detail, c.detail) << c.file;
}

}  // namespace
}  // namespace qv
