# cmake -DNPM=<npm> -DPAGE_DIR=<ui folder> -P InstallPackages.cmake
# Runs "npm ci" unless node_modules already matches the lock file: several build trees share
# ui/node_modules and run this one after another under a lock, so only the first one installs.
set(stamp "${PAGE_DIR}/node_modules/.package-lock.json")
if(EXISTS "${stamp}"
   AND NOT "${PAGE_DIR}/package-lock.json" IS_NEWER_THAN "${stamp}"
   AND NOT "${PAGE_DIR}/package.json" IS_NEWER_THAN "${stamp}")
  file(TOUCH "${stamp}")
  return()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${PAGE_DIR} (${result}); the page's packages come from the npm registry")
endif()
file(TOUCH "${stamp}")
