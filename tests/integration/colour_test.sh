#!/bin/sh
# `orrin colour` from a user's side: language from the file name, the three
# output formats, spelling marks, standard input, errors and exit status, an
# output file that is replaced only by a complete page, and real sources
# coming back byte for byte from the machine format.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect STATUS "stderr text" command...
expect() {
    status=$1 message=$2
    shift 2
    set +e
    "$@" > out.txt 2> err.txt
    got=$?
    set -e
    [ "$got" -eq "$status" ] || fail "$* exited $got, wanted $status: $(cat err.txt)"
    [ -z "$message" ] || grep -qF -e "$message" err.txt || fail "$*: wanted '$message', got: $(cat err.txt)"
}

# has FILE LINE: the file holds exactly this line
has() { grep -qxF -e "$2" "$1" || fail "$1 lacks '$2': $(cat "$1")"; }

cat > main.c <<'C'
int main(void) {
    /* TODO: valeu
       still comment */
    return foo(1);
}
C
expect 0 "" "$ORRIN" colour main.c --format styles
has out.txt "3 int"
has out.txt "9 main"
has out.txt "2 /* "
has out.txt "10 TODO"
has out.txt "2 : valeu"
has out.txt "2        still comment */"
has out.txt "9 foo"
# A blank line ends each source line: five lines, five blank lines.
[ "$(grep -c '^$' out.txt)" -eq 5 ] || fail "line separators: $(cat out.txt)"

printf 'valeu\n' > words.txt
printf 'value\n' > dict.txt
expect 0 "" "$ORRIN" colour main.c --format styles --dictionary dict.txt
has out.txt "2* valeu"

printf '<a href="x">t</a>\n' > page.xml
expect 0 "" "$ORRIN" colour page.xml --format styles
has out.txt "3 <"
has out.txt "16  href"
has out.txt '4 ="'

expect 0 "" sh -c "printf 'key: true\n' | \"$ORRIN\" colour - --lang yaml --format styles"
has out.txt "16 key"
has out.txt "3 true"

# Terminal colours on request; escapes in the file never reach the terminal.
printf 'int x; /* \033[2J */\n' > esc.c
expect 0 "" "$ORRIN" colour esc.c --format ansi
grep -q "$(printf '\033')\[1;34mint" out.txt || fail "ansi keyword colour: $(od -c out.txt | head)"
if grep -q "$(printf '\033')\[2J" out.txt; then fail "a file's escape sequence reached the terminal"; fi

# On a terminal colours are the default, unless NO_COLOR or TERM=dumb says no.
printf 'int x;\n' > plain.c
on_terminal() { script -qec "$* plain.c" /dev/null > tty.txt; }
on_terminal "$ORRIN" colour
grep -q "$(printf '\033')\[" tty.txt || fail "no colours on a terminal: $(od -c tty.txt | head -3)"
for setting in NO_COLOR=1 TERM=dumb; do
    on_terminal env "$setting" "$ORRIN" colour
    if grep -q "$(printf '\033')\[" tty.txt; then fail "colours despite $setting"; fi
done

# Binary input is refused; a settings file replaces the comment tag lists.
printf 'ELF\000\001' > blob.c
expect 1 "orrin: colour: blob.c: binary file, not coloured" "$ORRIN" colour blob.c
printf '# tags of this team\nText Editor/FIXME Tags = LATER, SOON\n' > editor.ini
printf '// LATER x\n// FIXME y\n' > tags.c
expect 0 "" "$ORRIN" colour tags.c --settings editor.ini --format styles
has out.txt "10 LATER"
has out.txt "2 // FIXME y"
printf 'Text Editor/FIXME Tags\n' > broken.ini
expect 1 "orrin: colour: broken.ini: line 1: expected" "$ORRIN" colour tags.c --settings broken.ini

# HTML page to a file; a failed run leaves the existing page alone.
expect 0 "" "$ORRIN" colour main.c --format html -o main.html
head -1 main.html | grep -qx '<!DOCTYPE html>' || fail "html doctype"
grep -q '<span class="s9">foo</span>' main.html || fail "html function span"
tail -1 main.html | grep -qx '</html>' || fail "html end"
cp main.html kept.html
expect 1 "orrin: colour: unknown language 'cobol'" "$ORRIN" colour main.c --lang cobol -o main.html
cmp -s main.html kept.html || fail "failed run changed the output file"
# Every file the command reads is named with the system's reason when it cannot be opened.
for args in "missing.c -o main.html" "main.c --dictionary missing.c" "main.c --settings missing.c"; do
    # shellcheck disable=SC2086
    expect 1 "orrin: colour: cannot open missing.c: No such file or directory" "$ORRIN" colour $args
done
cmp -s main.html kept.html || fail "failed run changed the output file"
expect 2 "" "$ORRIN" colour main.c --format pdf
expect 2 "" "$ORRIN" colour

# The machine format gives back every source byte: rebuild real files from it.
for source in "$SOURCE_DIR"/src/editor/CodeEditStandardParser.cpp "$SOURCE_DIR"/CMakeLists.txt \
              "$SOURCE_DIR"/README.md "$SOURCE_DIR"/scripts/install-deps.sh; do
    "$ORRIN" colour "$source" --format styles > styles.txt
    awk '/^$/ { printf "\n"; next } { sub(/^[0-9]+\*? /, ""); printf "%s", $0 }' styles.txt > rebuilt.txt
    cmp -s rebuilt.txt "$source" || fail "styles of $source do not rebuild the file"
done
echo "colour: all checks passed"
