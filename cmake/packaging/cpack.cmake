# Debian packages through CPack (scripts/package.sh): kelbar_<version>_<arch>.deb
# from component "kelbar" and kelbar-sandbox_<version>_<arch>.deb from
# component "sandbox". Dependencies come from the shared libraries the
# programs link (dpkg-shlibdeps), not from a list kept by hand, with one
# addition: the jq library, which kelbar loads only when --jq is given.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelbar)
set(CPACK_PACKAGE_VENDOR "kelbar developers")
set(CPACK_PACKAGE_CONTACT "${KELBAR_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kelbar sandbox)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_KELBAR_PACKAGE_NAME kelbar)
set(CPACK_DEBIAN_KELBAR_PACKAGE_DEPENDS "libjq1")
# The completion file is read by bash-completion, which not every system has.
set(CPACK_DEBIAN_KELBAR_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_COMPONENT_KELBAR_DESCRIPTION
    "command-line client of the Kelbaro clinical research platform
Researchers, data managers and their scripts use kelbar from a terminal
instead of the web console: read a patient's records, download imaging
(DICOM, whole-slide images) and exports, query specialty databases, and
import local directory trees in resumable batches.")
set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME kelbar-sandbox)
set(CPACK_DEBIAN_SANDBOX_PACKAGE_SECTION science)
set(CPACK_COMPONENT_SANDBOX_DESCRIPTION
    "local platform with synthetic data for trying kelbar
kelbar-sandbox serves the same programming interface as the clinical
research platform on a local port, with synthetic patients, imaging and
records, for trying kelbar, testing scripts against it and measuring the
client.")

include(CPack)
