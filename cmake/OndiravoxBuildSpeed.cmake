# What keeps a clean build quick: the linker, the order of the moc steps,
# the common Qt headers compiled once, moc for the tests without AUTOMOC,
# and the libraries compiled in batches.
#
# Most of a clean build went into parsing the same Qt headers again for each
# source file (through the QtTest module header, every test read a quarter
# of a million lines before its own code), so the headers that nearly every file includes are
# precompiled once and shared. Only the time of the build changes: each file
# still includes what it uses, and flags and warnings stay as they are. GCC
# refuses a precompiled header compiled with other macros than the file's;
# CMake passes -Winvalid-pch, so a header that stops being used shows as a
# warning rather than as a slower build.

include(CheckLinkerFlag)

# lld links the programs, tests and benchmarks against the static libraries
# in a fraction of the time the default linker takes. Where it is missing,
# the default linker is used.
# A build links many programs side by side, one per core, so lld's own
# threads would only take turns with the other links: with one each, all
# the tests link sooner and in less processor time.
check_linker_flag(CXX "-fuse-ld=lld" OV_HAVE_LLD)
if(OV_HAVE_LLD)
    add_link_options("-fuse-ld=lld")
    set(CMAKE_REQUIRED_LINK_OPTIONS "-fuse-ld=lld")
    check_linker_flag(CXX "LINKER:--threads=1" OV_LLD_TAKES_THREAD_COUNT)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(OV_LLD_TAKES_THREAD_COUNT)
        add_link_options("LINKER:--threads=1")
    endif()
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
# What nearly every test reads: QTest and QSignalSpy with the Qt Gui, Widgets
# and Network parts QTest brings in for the modules the tests link, and a
# few common widgets. Each header here costs every test its templates: GCC
# instantiates what a header's inline code uses again in each file, even
# from a precompiled header, so the list stays short and a test includes
# whatever else it uses.
set(OV_PCH_TEST_HEADERS ${OV_PCH_CORE_HEADERS}
    <QApplication> <QCoreApplication> <QElapsedTimer> <QTest> <QSignalSpy>
    <QBrush> <QColor> <QFont> <QIcon> <QImage> <QPixmap> <QVector2D> <QVector3D> <QVector4D>
    <QWindow> <QSizePolicy> <QHostAddress> <QNetworkCookie> <QNetworkReply>
    <QCheckBox> <QComboBox> <QFileDialog> <QLabel> <QLineEdit> <QMessageBox> <QPushButton>
    <QSpinBox>)

# QtTest defines two macros naming the folders of each test target
# (QT_TESTCASE_BUILDDIR, QT_TESTCASE_SOURCEDIR), for QFINDTESTDATA to look
# for test data beside the sources. QtTest's headers read them, so with them
# no precompiled header holding QTest could serve tests of two folders. The
# tests make their data as they run and look for none, so the two are left
# out: QFINDTESTDATA would still look beside the test program and in the
# current folder.
get_target_property(ov_qttest_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER ov_qttest_definitions EXCLUDE REGEX "^QT_TESTCASE_")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${ov_qttest_definitions}")

# A test's own source holds its checks and fixtures around the libraries'
# code, which keeps the build type's -O2 (so do the test libraries, with the
# audio analysis the tests share, and the benchmarks). Most of a clean build
# went into optimising those sources: unoptimised they compile in well under
# half the time and check the same, as what they drive and measure is the
# libraries' optimised code. Empty compiles them like everything else.
set(OV_TEST_OPTIMIZATION "-O0" CACHE STRING "Optimisation of the tests' own sources in a Release build")

# ov_test_program_optimization(<targets...>)
function(ov_test_program_optimization)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE "$<$<CONFIG:Release>:${OV_TEST_OPTIMIZATION}>")
    endforeach()
endfunction()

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
        Qt6::Core Qt6::Concurrent Qt6::Gui Qt6::Widgets Qt6::Multimedia Qt6::Network Qt6::Sql Qt6::Test)
    # The same for the test programs' own sources, at their level of
    # optimisation: GCC takes a header only at the level it was compiled at.
    ov_add_precompiled_headers(testprograms ${OV_PCH_TEST_HEADERS} LIBS
        Qt6::Core Qt6::Concurrent Qt6::Gui Qt6::Widgets Qt6::Multimedia Qt6::Network Qt6::Sql Qt6::Test)
    ov_test_program_optimization(ov_pch_testprograms)
endif()

# ov_reuse_precompiled_headers(<core|widgets|tests|testprograms> <targets...>)
# The named targets compile with the shared precompiled header of that kind:
# "widgets" for targets that link Qt Widgets, "core" for the other
# libraries, "tests" for whatever else links tests/harness, "testprograms"
# for the test programs themselves.
function(ov_reuse_precompiled_headers kind)
    if(NOT OV_PRECOMPILED_HEADERS)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        target_precompile_headers(${target} REUSE_FROM ov_pch_${kind})
    endforeach()
endfunction()

# ov_moc_test_sources(<target> <sources...>)
# Runs moc for a test or benchmark itself instead of AUTOMOC. Each test
# declares its test class in its own source and includes the "<name>.moc"
# that moc writes for it. AUTOMOC would read every Qt header the test
# includes to make that file, and compile a file for the target's other moc
# output that is empty here: for a test, a step of its own that took longer
# than moc itself. moc needs none of the headers to read the test's class,
# so it runs with no include path and writes the same file. A listed header
# that needs moc belongs in a test library, where AUTOMOC handles it.
function(ov_moc_test_sources name)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    set(moc_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_moc")
    foreach(source IN LISTS ARGN)
        get_filename_component(source "${source}" ABSOLUTE)
        file(READ "${source}" text)
        if(NOT text MATCHES "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
            continue()
        endif()
        get_filename_component(base "${source}" NAME_WE)
        get_filename_component(extension "${source}" LAST_EXT)
        if(NOT extension STREQUAL ".cpp" OR NOT text MATCHES "#include \"${base}\\.moc\"")
            message(FATAL_ERROR "${source} needs moc: a test's own source includes its \"${base}.moc\", "
                                "a helper class with signals goes in a test library")
        endif()
        set(output "${moc_dir}/${base}.moc")
        add_custom_command(OUTPUT "${output}"
            COMMAND Qt6::moc "${source}" -o "${output}" --output-dep-file --dep-file-path "${output}.d"
            DEPENDS "${source}" Qt6::moc
            DEPFILE "${output}.d"
            COMMENT "Moc for ${base}.cpp"
            VERBATIM)
        target_sources(${name} PRIVATE "${output}")
    endforeach()
    target_include_directories(${name} PRIVATE "${moc_dir}")
endfunction()

# ov_without_moc(<targets...>)
# Targets that declare no class for moc: without AUTOMOC they skip its step
# and the empty file it would have them compile.
function(ov_without_moc)
    set_target_properties(${ARGN} PROPERTIES AUTOMOC OFF)
endfunction()

# Most of a library's compile went into what its sources share: the
# precompiled header loaded again for each file, and the same Qt templates
# instantiated and compiled again in each. A unity build compiles the
# sources of a library a batch at a time as one file, so the names a source
# keeps to itself (anonymous namespaces, static functions) must be unique
# within its library: OV_UNITY_BATCH_SIZE=0 puts a whole library in one
# file and shows any clash. OV_UNITY_BUILD=OFF compiles each source alone,
# to see that each includes what it uses.
option(OV_UNITY_BUILD "Compile the sources of each library in batches" ON)
set(OV_UNITY_BATCH_SIZE 32 CACHE STRING "Sources compiled as one file in a unity build")

# ov_unity_build(<targets...>)
function(ov_unity_build)
    if(NOT OV_UNITY_BUILD)
        return()
    endif()
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OV_UNITY_BATCH_SIZE})
endfunction()
