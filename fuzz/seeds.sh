# Seeds of each fuzz target, for fuzz/run.sh and fuzz/replay.sh: the inputs
# kept in fuzz/corpus/<target>/ and the fixture files of the format it reads.
# Run from the source root.
seeds() {
  ls fuzz/corpus/"$1"/* 2>/dev/null || true
  case "$1" in
    tic_fuzz) ls src/ftn/testdata/tic/*.tic examples/inbound/*.tic ;;
    settings_fuzz) ls examples/node/corvel.cfg ;;
    fidoconfig_fuzz) ls tests/fidoconfig/*/config tests/fidoconfig/node/etc/*.cfg ;;
    nodes_fuzz) ls src/config/testdata/nodes/*.cfg examples/node/nodes.cfg ;;
    areas_fuzz) ls src/config/testdata/areas/* examples/node/areas.cfg ;;
    archivers_fuzz) ls src/config/testdata/archivers/compress.cfg examples/node/compress.cfg ;;
    killfile_fuzz) ls src/config/testdata/killfile/* examples/node/killfile.cfg ;;
    filelist_fuzz) ls src/files/testdata/filelist/* ;;
    msgfile_fuzz) ls src/msg/testdata/*.msg ;;
    robot_request_fuzz) ls src/msg/testdata/*.msg ;;
    *) ;;
  esac
}
