#!/usr/bin/env bash
# The library commands end to end through qv-invoke (real dispatcher, argument records, bodies and
# reply writers) with a fresh private data directory. Usage: library_invoke_test.sh QV_INVOKE
set -u
invoke="$1"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data"
db="$data/com.quorvane.studio/quorvane.sqlite3"
failures=0

expect() {
  local want="$1"
  shift
  local got
  got="$("$invoke" "$@" 2>&1)"
  if [[ "$got" != "$want" ]]; then
    printf 'FAIL: qv-invoke %s\n  want: %s\n  got:  %s\n' "$*" "$want" "$got"
    failures=$((failures + 1))
  fi
}

sql() { sqlite3 -batch "$db" "$1"; }

check() {
  local what="$1" want="$2" got="$3"
  if [[ "$got" != "$want" ]]; then
    printf 'FAIL: %s\n  want: %s\n  got:  %s\n' "$what" "$want" "$got"
    failures=$((failures + 1))
  fi
}

project() {  # id name updatedAt payload
  printf '{"project":{"id":"%s","name":"%s","schemaVersion":1,"payload":%s,"updatedAt":"%s"}}' "$1" "$2" "$4" "$3"
}

# Projects: a second save leaves one backup dated in UTC with "+00:00".
expect "RESOLVE \"$db\"" save_project "$(project p1 One 2026-12-17T01:00:00Z '{"b":1,"a":1e2}')"
check "no backup after the first save" "0" "$(sql 'SELECT count(*) FROM project_backups')"
expect "RESOLVE \"$db\"" save_project "$(project p1 One 2026-12-17T02:00:00Z '{"b":2}')"
check "one backup after the second save" '1|p1|{"a":100.0,"b":1}' "$(sql 'SELECT id,project_id,payload FROM project_backups')"
created="$(sql 'SELECT created_at FROM project_backups')"
[[ "$created" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00$ ]] ||
  check "backup created_at" "RFC 3339 ending in +00:00" "$created"

expect "RESOLVE \"$db\"" save_project "$(project p2 Alpha 2026-12-17T02:00:00Z '{"b":1,"a":1e2}')"
expect "RESOLVE \"$db\"" save_project "$(project p3 Zed 2026-12-18T00:00:00Z '[]')"
expect 'RESOLVE [{"id":"p3","name":"Zed","schemaVersion":1,"updatedAt":"2026-12-18T00:00:00Z"},{"id":"p2","name":"Alpha","schemaVersion":1,"updatedAt":"2026-12-17T02:00:00Z"},{"id":"p1","name":"One","schemaVersion":1,"updatedAt":"2026-12-17T02:00:00Z"}]' list_projects
expect 'RESOLVE {"id":"p2","name":"Alpha","schemaVersion":1,"payload":{"a":100.0,"b":1},"updatedAt":"2026-12-17T02:00:00Z"}' load_project '{"id":"p2"}'
expect 'REJECT Project was not found' load_project '{"id":""}'
expect 'REJECT Project id and name are required' save_project "$(project ' ' One t '{}')"
expect 'REJECT Unsupported project schema version' save_project '{"project":{"id":"p","name":"n","schemaVersion":2,"payload":{},"updatedAt":"t"}}'
# A stored payload that is not text (a blob another tool wrote): loading names it; a save goes on
# without a backup of it, and the new version loads.
sql "UPDATE projects SET payload=X'00FF' WHERE id='p3'"
expect 'REJECT Could not load project: column payload holds a blob, expected text' load_project '{"id":"p3"}'
expect "RESOLVE \"$db\"" save_project "$(project p3 Zed 2026-12-19T00:00:00Z '{"v":2}')"
expect 'RESOLVE {"id":"p3","name":"Zed","schemaVersion":1,"payload":{"v":2},"updatedAt":"2026-12-19T00:00:00Z"}' load_project '{"id":"p3"}'
check "no backup of the unreadable version" "0" "$(sql "SELECT count(*) FROM project_backups WHERE project_id='p3'")"

# Library items: the five rules in order, with their texts.
item() {  # id kind parent(JSON or -) name version updatedAt
  local parent=""
  [[ "$3" != "-" ]] && parent="\"parentId\":$3,"
  printf '{"item":{"id":"%s","kind":"%s",%s"name":"%s","schemaVersion":%s,"payload":{"n":"%s"},"updatedAt":"%s"}}' \
    "$1" "$2" "$parent" "$4" "$5" "$4" "$6"
}
expect 'REJECT Episode requires a series id' save_library_item "$(item e0 episode - E 1 t)"
expect 'REJECT Series must not have a parent id' save_library_item "$(item s0 series '""' S 1 t)"
expect 'REJECT Library item id must contain between 1 and 128 characters' save_library_item "$(item "$(printf 'a%.0s' {1..129})" series - S 1 t)"
expect 'REJECT Library item kind must be series or episode' save_library_item "$(item m1 movie - M 1 t)"
expect 'REJECT Unsupported library item schema version' save_library_item "$(item s0 series - S 2 t)"
check "refused items are not stored" "0" "$(sql 'SELECT count(*) FROM library_items')"

saved='RESOLVE "Saved to the private Quorvane library"'
expect "$saved" save_library_item "$(item "$(printf 'a%.0s' {1..128})" series - Long 1 t0)"
expect "$saved" save_library_item "$(item s1 series null 'Series 1' 1 t1)"
expect "$saved" save_library_item "$(item s2 series - 'Series 2' 1 t2)"
expect "$saved" save_library_item "$(item e1 episode '"s1"' 'Episode 1' 1 t3)"
expect "$saved" save_library_item "$(item e2 episode '"s2"' 'Episode 2' 1 t4)"
expect "$saved" save_library_item "$(item e3 episode '"s1"' 'Episode 3' 1 t5)"
expect 'RESOLVE [{"id":"e3","kind":"episode","parentId":"s1","name":"Episode 3","schemaVersion":1,"updatedAt":"t5"},{"id":"e1","kind":"episode","parentId":"s1","name":"Episode 1","schemaVersion":1,"updatedAt":"t3"}]' \
  list_library_items '{"kind":"episode","parentId":"s1"}'
expect 'RESOLVE [{"id":"s2","kind":"series","parentId":null,"name":"Series 2","schemaVersion":1,"updatedAt":"t2"},{"id":"s1","kind":"series","parentId":null,"name":"Series 1","schemaVersion":1,"updatedAt":"t1"},{"id":"'"$(printf 'a%.0s' {1..128})"'","kind":"series","parentId":null,"name":"Long","schemaVersion":1,"updatedAt":"t0"}]' \
  list_library_items '{"kind":"series","parentId":null}'
expect 'RESOLVE []' list_library_items '{"kind":"series","parentId":"s1"}'
expect 'REJECT Library item kind must be series or episode' list_library_items '{"kind":"Series"}'
expect 'RESOLVE {"id":"e1","kind":"episode","parentId":"s1","name":"Episode 1","schemaVersion":1,"payload":{"n":"Episode 1"},"updatedAt":"t3"}' \
  load_library_item '{"id":"e1"}'
expect 'REJECT Library item was not found' load_library_item '{"id":"E1"}'

# Season outlines.
dir="$data/outlines"
mkdir -p "$dir/season.md"
printf '\xef\xbb\xbf# Season\r\n\r\nEpisode 1\n' > "$dir/ok.md"
ln -s "$dir/ok.md" "$dir/link.md"
: > "$dir/empty.txt"
head -c 1048577 /dev/zero | tr '\0' a > "$dir/big.md"
head -c 1048576 /dev/zero | tr '\0' a > "$dir/full.markdown"
printf 'x' > "$dir/outline.pdf"
printf 'caf\xe9' > "$dir/latin1.txt"
outline() { printf '{"path":"%s/%s"}' "$dir" "$1"; }
expect 'REJECT Season outline must be a regular text file' read_season_outline "$(outline season.md)"
expect 'REJECT Season outline must be a regular text file' read_season_outline "$(outline link.md)"
expect 'REJECT Season outline must contain between 1 byte and 1 MB' read_season_outline "$(outline empty.txt)"
expect 'REJECT Season outline must contain between 1 byte and 1 MB' read_season_outline "$(outline big.md)"
expect 'REJECT Choose a .txt, .md, or .markdown season outline' read_season_outline "$(outline outline.pdf)"
expect 'REJECT Season outline must be UTF-8 text: the content is not valid UTF-8' read_season_outline "$(outline latin1.txt)"
expect $'RESOLVE "\xef\xbb\xbf# Season\\r\\n\\r\\nEpisode 1\\n"' read_season_outline "$(outline ok.md)"
got="$("$invoke" read_season_outline "$(outline full.markdown)")"
check "a file of exactly 1 MiB is answered whole" "$((1048576 + 10))" "${#got}"

expect 'REJECT Could not inspect season outline: Invalid argument (os error 22)' read_season_outline "{\"path\":\"$dir/ok.md\\u0000.txt\"}"
long="/$(head -c 4999 /dev/zero | tr '\0' a).md"
expect 'REJECT Could not inspect season outline: File name too long (os error 36)' read_season_outline "{\"path\":\"$long\"}"

check "the database stays whole" "ok" "$(sql 'PRAGMA integrity_check')"

# A data folder that cannot be created has the library's own text.
: > "$data/plain-file"
check "an uncreatable data folder" 'REJECT Could not create app data directory: Not a directory' \
  "$(XDG_DATA_HOME="$data/plain-file" "$invoke" list_projects 2>&1)"
if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "library commands through qv-invoke: all checks passed"
