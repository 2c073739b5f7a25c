# What keeps a clean build quick: the linker, the order of the moc steps,
# and the common Qt headers compiled once.
#
# Most of a clean build went into parsing the same Qt headers again for each
# source file (through QtTest, every test reads a quarter of a million lines
# before its own code), so the headers that nearly every file includes are
# precompiled once and shared. Only the time of the build changes: each file
# still includes what it uses, and flags and warnings stay as they are. GCC
# refuses a precompiled header compiled with other macros than the file's;
# CMake passes -Winvalid-pch, so a header that stops being used shows as a
# warning rather than as a slower build.

include(CheckLinkerFlag)

# lld links the programs, tests and benchmarks against the static libraries
# in a fraction of the time the default linker takes. Where it is missing,
# the default linker is used.
check_linker_flag(CXX "-fuse-ld=lld" OV_HAVE_LLD)
if(OV_HAVE_LLD)
    add_link_options("-fuse-ld=lld")
endif()

# A target's moc runs as soon as its own sources are there rather than after
# every library it links has been built: no target here generates a header
# that another target's sources include, and the earlier start keeps every
# core busy while the libraries are still compiling.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# The Qt and standard headers most library sources include.
set(OV_PCH_CORE_HEADERS
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QSet>
    <QSettings> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
    <algorithm> <atomic> <cmath> <functional> <memory> <optional> <vector>)
set(OV_PCH_WIDGETS_HEADERS ${OV_PCH_CORE_HEADERS}
    <QCheckBox> <QComboBox> <QDialog> <QFileDialog> <QGridLayout> <QGroupBox> <QHBoxLayout>
    <QLabel> <QLineEdit> <QMessageBox> <QPushButton> <QSpinBox> <QToolButton> <QVBoxLayout>
    <QWidget>)
# The Qt headers every test reads through tests/harness/TestMain.h, less
# QtTest's own: those read QT_TESTCASE_SOURCEDIR and QT_TESTCASE_BUILDDIR,
# which name each test's folder, so a header holding them would serve only
# the tests of one folder. Without them one header serves every test.
set(OV_PCH_TEST_HEADERS
    <QtCore> <QApplication>
    <QBrush> <QColor> <QFont> <QIcon> <QImage> <QPixmap> <QVector2D> <QVector3D> <QVector4D>
    <QWindow> <QtGui/qtestsupport_gui.h> <QSizePolicy> <QtWidgets/qtestsupport_widgets.h>
    <QHostAddress> <QNetworkCookie> <QNetworkReply>
    <QCheckBox> <QComboBox> <QFileDialog> <QLabel> <QLineEdit> <QMessageBox> <QPushButton>
    <QSpinBox>)

# ov_add_precompiled_headers(<kind> <headers...> LIBS <Qt targets...>)
# A target that only holds the precompiled header of its kind for others to
# reuse. It links only the Qt modules the headers need: GCC takes a header
# in a file that defines more macros than the header was compiled with (so
# more Qt modules), never fewer.
function(ov_add_precompiled_headers kind)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    set(holder ov_pch_${kind})
    # A target needs a source of its own to hold the header.
    set(source "${CMAKE_BINARY_DIR}/${holder}.cpp")
    file(CONFIGURE OUTPUT "${source}"
         CONTENT "// Compiled only to build the precompiled header of ${holder}.\n")
    add_library(${holder} OBJECT "${source}")
    target_link_libraries(${holder} PRIVATE ${ARG_LIBS})
    target_precompile_headers(${holder} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
    set_target_properties(${holder} PROPERTIES AUTOMOC OFF)
endfunction()

if(OV_PRECOMPILED_HEADERS)
    ov_add_precompiled_headers(core ${OV_PCH_CORE_HEADERS} LIBS Qt6::Core)
    ov_add_precompiled_headers(widgets ${OV_PCH_WIDGETS_HEADERS} LIBS Qt6::Widgets)
    # With the Qt modules of tests/harness, which every test links.
    ov_add_precompiled_headers(tests ${OV_PCH_TEST_HEADERS} LIBS
        Qt6::Core Qt6::Concurrent Qt6::Gui Qt6::Widgets Qt6::Multimedia Qt6::Network Qt6::Sql)
endif()

# ov_reuse_precompiled_headers(<core|widgets|tests> <targets...>)
# The named targets compile with the shared precompiled header of that kind:
# "widgets" for targets that link Qt Widgets, "core" for the other
# libraries, "tests" for tests and whatever else links tests/harness.
function(ov_reuse_precompiled_headers kind)
    if(NOT OV_PRECOMPILED_HEADERS)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        target_precompile_headers(${target} REUSE_FROM ov_pch_${kind})
    endforeach()
endfunction()

# ov_skip_precompiled_headers_for_moc(<target>)
# Tests and benchmarks keep their moc output in their own source (the
# included .moc file), so the file CMake collects the target's other moc
# output in is nearly always empty: loading the large precompiled header for
# it would cost more than the file.
function(ov_skip_precompiled_headers_for_moc name)
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp"
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
