#!/bin/sh
# Package archives: pack a board support package, list it, pull out its
# description by wildcard, update it in place and unpack it elsewhere.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
WORK="$DEMO_DIR/pack"
rm -rf "$WORK"
mkdir -p "$WORK/bsp/include" "$WORK/bsp/src"
cd "$WORK"

# A small package: a description, headers and sources taken from this repository.
cat > bsp/demo_board_package.xml <<'XML'
<!DOCTYPE Board_Package>
<package name="Demo_Board" version="1.0" cpu_manufacturer="Generic" description="Demo board support"/>
XML
cp "$SOURCE_DIR"/src/base/*.h bsp/include/
cp "$SOURCE_DIR"/src/package/PackageArchive.cpp "$SOURCE_DIR"/src/package/ExtractionDirectory.cpp bsp/src/
chmod 444 bsp/include/HException.h
touch -d "2024-05-01 12:00:00 UTC" bsp/demo_board_package.xml

echo "\$ orrin pack create Demo_Board.ovPackage bsp --base bsp --bzip2"
"$ORRIN" pack create Demo_Board.ovPackage bsp --base bsp --bzip2
echo "\$ orrin pack list Demo_Board.ovPackage"
"$ORRIN" pack list Demo_Board.ovPackage

echo "\$ orrin pack extract Demo_Board.ovPackage description '*_package.xml'"
"$ORRIN" pack extract Demo_Board.ovPackage description '*_package.xml'
cat description/demo_board_package.xml

printf 'Flash with: orrin load ...\n' > README.txt
echo "\$ orrin pack add Demo_Board.ovPackage README.txt --name doc/README.txt"
"$ORRIN" pack add Demo_Board.ovPackage README.txt --name doc/README.txt
echo "\$ orrin pack remove Demo_Board.ovPackage src/ExtractionDirectory.cpp"
"$ORRIN" pack remove Demo_Board.ovPackage src/ExtractionDirectory.cpp

echo "\$ orrin pack extract Demo_Board.ovPackage installed"
"$ORRIN" pack extract Demo_Board.ovPackage installed
ls -lR installed | sed 's/^/    /'
diff -r bsp/include installed/include && echo "headers identical, modes kept: $(stat -c '%A %n' installed/include/HException.h)"

echo "\$ orrin pack extract Demo_Board.ovPackage installed   (again: existing files are kept)"
if "$ORRIN" pack extract Demo_Board.ovPackage installed; then exit 1; fi
