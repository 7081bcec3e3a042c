# The plug-in's sources, listed explicitly, one group per folder of src/.
set(VEXRA_SOURCES
  # Module entry, configuration store, log prefix (the release is generated from src/version.hpp.in)
  src/plugin.cpp
  src/configuration.cpp
  src/configuration.hpp
  src/log.hpp

  # The service: addresses, machine token, system report, release versions and the release check
  src/service/endpoints.cpp
  src/service/endpoints.hpp
  src/service/machine_token.cpp
  src/service/machine_token.hpp
  src/service/release_check.cpp
  src/service/release_check.hpp
  src/service/release_list.cpp
  src/service/release_list.hpp
  src/service/system_report.cpp
  src/service/system_report.hpp
  src/service/version_info.cpp
  src/service/version_info.hpp

  # Browser-backed source types on the generic OBS adapter
  src/obs/source_factory.hpp
  src/obs/source_instance.cpp
  src/obs/source_instance.hpp
  src/sources/alert_factory.cpp
  src/sources/alert_factory.hpp
  src/sources/alert_instance.cpp
  src/sources/alert_instance.hpp
  src/sources/browser_child_factory.hpp
  src/sources/browser_child_instance.cpp
  src/sources/browser_child_instance.hpp
  src/sources/chat_factory.cpp
  src/sources/chat_factory.hpp
  src/sources/chat_instance.cpp
  src/sources/chat_instance.hpp
  src/sources/font_families.hpp
  src/sources/label_factory.cpp
  src/sources/label_factory.hpp
  src/sources/label_instance.cpp
  src/sources/label_instance.hpp

  # Where pages come from: obs-browser's embedded browser, or the plug-in's own engine (below)
  src/browser/cef_page.cpp
  src/browser/cef_page.hpp
  src/browser/obs_browser.cpp
  src/browser/obs_browser.hpp
  src/browser/page_view.hpp
  src/browser/pages.cpp
  src/browser/pages.hpp
  src/browser/qcef.hpp

  # Theme installation: its paths and limits, the worker and the scene collection import
  src/theme/archive_download.cpp
  src/theme/archive_download.hpp
  src/theme/collection_import.cpp
  src/theme/collection_import.hpp
  src/theme/install_cancelled.hpp
  src/theme/install_error.cpp
  src/theme/install_error.hpp
  src/theme/install_limits.hpp
  src/theme/install_paths.cpp
  src/theme/install_paths.hpp
  src/theme/installed_themes.cpp
  src/theme/installed_themes.hpp
  src/theme/installer_thread.cpp
  src/theme/installer_thread.hpp
  src/theme/path_scope.cpp
  src/theme/path_scope.hpp
  src/theme/report_throttle.cpp
  src/theme/report_throttle.hpp
  src/theme/scene_import.cpp
  src/theme/scene_import.hpp
  src/theme/token_scope.cpp
  src/theme/token_scope.hpp
  src/theme/theme_folder_deletion.cpp
  src/theme/theme_folder_deletion.hpp
  src/theme/theme_survey.cpp
  src/theme/theme_survey.hpp
  src/theme/theme_workers.cpp
  src/theme/theme_workers.hpp

  # The OBS main window: controller and translator, dialogs and their forms, docks
  src/frontend/controller.cpp
  src/frontend/controller.hpp
  src/frontend/main_window.hpp
  src/frontend/obs_words.cpp
  src/frontend/obs_words.hpp
  src/frontend/vexra_translator.cpp
  src/frontend/vexra_translator.hpp
  src/frontend/dialogs/browser.cpp
  src/frontend/dialogs/browser.hpp
  src/frontend/dialogs/gdpr.cpp
  src/frontend/dialogs/gdpr.hpp
  src/frontend/dialogs/install_guard.cpp
  src/frontend/dialogs/install_guard.hpp
  src/frontend/dialogs/installed_themes.cpp
  src/frontend/dialogs/installed_themes.hpp
  src/frontend/dialogs/installer.cpp
  src/frontend/dialogs/installer.hpp
  src/frontend/dialogs/updater.cpp
  src/frontend/dialogs/updater.hpp
  forms/theme_download.ui
  forms/updater.ui
  src/frontend/docks/chat.cpp
  src/frontend/docks/chat.hpp
  src/frontend/docks/eventlist.cpp
  src/frontend/docks/eventlist.hpp
  src/frontend/docks/frontend_docks.cpp
  src/frontend/docks/frontend_docks.hpp
  src/frontend/docks/own_dock.cpp
  src/frontend/docks/own_dock.hpp
  src/frontend/docks/page_dock.cpp
  src/frontend/docks/page_dock.hpp
  src/frontend/resources.cpp
  src/frontend/store_navigation.cpp
  src/frontend/store_navigation.hpp
  src/frontend/store_origin.cpp
  src/frontend/store_origin.hpp
  src/frontend/token_renewal.cpp
  src/frontend/token_renewal.hpp

  # Helpers: HTTP transfers, archives and their entry names, UTF-8 paths, text from outside in the log
  src/util/archive_error.hpp
  src/util/curl.cpp
  src/util/curl.hpp
  src/util/entry_name.cpp
  src/util/entry_name.hpp
  src/util/json_file.cpp
  src/util/json_file.hpp
  src/util/log_escape.cpp
  src/util/log_escape.hpp
  src/util/utf8.hpp
  src/util/archive_file.cpp
  src/util/archive_file.hpp
  src/util/zip.cpp
  src/util/zip.hpp

  # Windows facilities and their Linux equivalents
  src/platform/folder_removal.cpp
  src/platform/folder_removal.hpp
  src/platform/instance_marker.cpp
  src/platform/instance_marker.hpp
  src/platform/loaded_library.cpp
  src/platform/loaded_library.hpp
  src/platform/new_name.cpp
  src/platform/new_name.hpp
  src/platform/qt_runtime.cpp
  src/platform/qt_runtime.hpp
  src/platform/probes.cpp
  src/platform/probes.hpp
  src/platform/process_check.cpp
  src/platform/process_check.hpp
  src/platform/temp_folder.cpp
  src/platform/temp_folder.hpp
)

# The plug-in's own page engine (Qt WebEngine), built with VEXRA_PAGE_ENGINE
set(VEXRA_ENGINE_SOURCES
  src/browser/engine/audio_blocks.cpp
  src/browser/engine/audio_blocks.hpp
  src/browser/engine/audio_bridge.cpp
  src/browser/engine/audio_bridge.hpp
  src/browser/engine/engine_page.cpp
  src/browser/engine/engine_page.hpp
  src/browser/engine/engine_view.cpp
  src/browser/engine/engine_view.hpp
  src/browser/engine/frame_mailbox.cpp
  src/browser/engine/frame_mailbox.hpp
  src/browser/engine/offscreen_page.cpp
  src/browser/engine/offscreen_page.hpp
  src/browser/engine/page_engine.cpp
  src/browser/engine/page_engine.hpp
  src/browser/engine/page_source.cpp
  src/browser/engine/page_source.hpp
  src/browser/engine/page_source_factory.cpp
  src/browser/engine/page_source_factory.hpp
  src/browser/engine/request_filter.cpp
  src/browser/engine/request_filter.hpp
)
