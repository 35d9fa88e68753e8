# Values the reporting layer takes from the build.
#
# The update server and the error report server are ours and fixed in the
# program. The built-in defaults name hosts under the reserved domain
# ".invalid", so a build that was not given real ones never reaches anybody;
# the environment variables KLD_UPDATE_URL and KLD_ERRORREPORT_URL replace
# them at run time.
set(KLD_UPDATE_URL_DEFAULT "http://update.klduploader.invalid/webupdate.php3?"
  CACHE STRING "Update server URL built into the service, up to and including the \"?\" of the query")
set(KLD_ERRORREPORT_URL_DEFAULT "http://errors.klduploader.invalid/errorreport.php?id="
  CACHE STRING "Error report server URL built into the service, up to and including \"id=\"")

# Only the files that use a value get it, so changing one rebuilds one file.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/reporting/server_urls.cpp PROPERTIES
  COMPILE_DEFINITIONS "KLD_UPDATE_URL_DEFAULT=\"${KLD_UPDATE_URL_DEFAULT}\";KLD_ERRORREPORT_URL_DEFAULT=\"${KLD_ERRORREPORT_URL_DEFAULT}\"")
