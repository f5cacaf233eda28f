# The built-in web UI: the web build (Vite, in desktop/) writes its files into web-ui/ of the
# build tree, and tovelo-web-assets turns them into the asset table compiled into the app.
# TOVELO_WEB_UI=OFF compiles an empty table instead, for loops that touch only C++.
option(TOVELO_WEB_UI "Build the web UI and embed it in the app" ON)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)
target_link_libraries(tovelo_desktop_lib PUBLIC PkgConfig::BROTLI)

set(TOVELO_WEB_TABLE ${CMAKE_CURRENT_BINARY_DIR}/generated/web_assets.cpp)
set(web_root ${PROJECT_SOURCE_DIR}/desktop)
if(TOVELO_WEB_UI)
  find_program(NPM npm REQUIRED)
  set(web_out ${PROJECT_BINARY_DIR}/web-ui)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_root}/src/* ${PROJECT_SOURCE_DIR}/shared/src/*)
  list(FILTER web_sources EXCLUDE REGEX "\\.(test|browser)\\.tsx?$")
  # The privacy policy names the service's owner and how to reach them; a change rebuilds the UI.
  set(TOVELO_POLICY_OWNER "Tovelo" CACHE STRING "The service owner named in the privacy policy")
  set(TOVELO_POLICY_CONTACT "privacy@tovelo.app" CACHE STRING "The privacy contact named in the privacy policy")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/web-ui-settings.txt
       CONTENT "${TOVELO_POLICY_OWNER}\n${TOVELO_POLICY_CONTACT}\n")
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/web-ui.stamp
    COMMAND sh -c "[ -d node_modules ] || ${NPM} ci --no-audit --no-fund --loglevel=error"
    COMMAND ${CMAKE_COMMAND} -E env TOVELO_WEB_OUT=${web_out} "VITE_POLICY_OWNER=${TOVELO_POLICY_OWNER}"
            "VITE_POLICY_CONTACT=${TOVELO_POLICY_CONTACT}" npx --no-install vite build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/web-ui.stamp
    WORKING_DIRECTORY ${web_root}
    DEPENDS ${web_sources} ${web_root}/package.json ${web_root}/package-lock.json ${web_root}/vite.config.ts
            ${web_root}/tsconfig.json ${PROJECT_BINARY_DIR}/web-ui-settings.txt
    COMMENT "Building the web UI"
    VERBATIM)
  add_custom_command(
    OUTPUT ${TOVELO_WEB_TABLE}
    COMMAND tovelo-web-assets ${TOVELO_WEB_TABLE} ${web_out}
    DEPENDS tovelo-web-assets ${PROJECT_BINARY_DIR}/web-ui.stamp
    COMMENT "Embedding the web UI"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT ${TOVELO_WEB_TABLE}
    COMMAND tovelo-web-assets ${TOVELO_WEB_TABLE}
    DEPENDS tovelo-web-assets
    COMMENT "Embedding no web UI"
    VERBATIM)
endif()
target_sources(tovelo_desktop_lib PRIVATE ${TOVELO_WEB_TABLE})
