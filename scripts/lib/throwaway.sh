# Throwaway accounts and servers for the scripts (sourced, not run).
#
# An account the scripts create carries THROWAWAY_MARK in its comment field,
# and only an account that carries it is ever removed: a real account that
# happens to have the same name is left alone. The tests mark the account
# they create (tests/support/test_user.cpp) the same way.

THROWAWAY_MARK="ssh-shell-worker throwaway account"

# Takes lock file $1 on descriptor 9 without waiting; fails if another
# process holds it. Whatever runs in the background must not inherit
# descriptor 9 (start it with 9>&-), or the lock would outlive this shell.
take_lock() {
  exec 9>>"$1"
  flock -n 9
}

# True when account $1 exists.
account_exists() { getent passwd "$1" >/dev/null; }

# True when account $1 exists and carries the mark.
account_is_throwaway() {
  local gecos
  gecos=$(getent passwd "$1" | cut -d: -f5) || return 1
  [ "$gecos" = "$THROWAWAY_MARK" ]
}

# Creates account $1 (bash, home directory with .hushlogin) with the mark.
# Fails if an account of that name exists that is not a throwaway one.
create_throwaway_account() {
  if account_exists "$1" && ! account_is_throwaway "$1"; then
    echo "account $1 exists and was not made by these scripts; not touching it" >&2
    return 1
  fi
  account_exists "$1" || useradd -m -s /bin/bash -c "$THROWAWAY_MARK" "$1"
  local home
  home=$(getent passwd "$1" | cut -d: -f6)
  touch "$home/.hushlogin"
  chown "$1:" "$home/.hushlogin"
}

# The account the tests log in as (tests/support/test_user.cpp); each test
# process holds its lock shared for as long as it runs.
test_user=sswtest
test_lock=/run/sswtest.lock

# Removes the test account, its home directory and its files in /run, unless
# another test process holds the account's lock: then it sets
# others_use_it and leaves the account to the last of them.
remove_test_account() {
  account_exists "$test_user" || [ -e "$test_lock" ] || return 0
  exec 8>>"$test_lock"
  if ! flock -n -x 8; then
    exec 8>&-
    others_use_it=1
    return 0
  fi
  # The file may have been removed and made anew since it was opened.
  if [ "$(stat -L -c %d:%i /dev/fd/8)" = "$(stat -c %d:%i "$test_lock" 2>/dev/null)" ]; then
    remove_throwaway_account "$test_user"
    rm -f /run/sswtest.password /run/sswtest.password.new "$test_lock"
  fi
  exec 8>&-
}

# Every live process that runs as user $1 (a uid).
processes_of_uid() {
  find /proc -mindepth 1 -maxdepth 1 -regex '/proc/[0-9]+' -uid "$1" -printf '%f\n' 2>/dev/null || true
}

# Removes throwaway account $1 with its home directory and mail spool, after
# ending whatever still runs as it. Anything else of that name is left.
remove_throwaway_account() {
  account_exists "$1" || return 0
  if ! account_is_throwaway "$1"; then
    echo "account $1 was not made by these scripts; leaving it" >&2
    return 0
  fi
  local uid pid
  uid=$(id -u "$1")
  for pid in $(processes_of_uid "$uid"); do kill -KILL "$pid" 2>/dev/null || true; done
  userdel -r -f "$1" >/dev/null 2>&1 || userdel -f "$1"
}

# Every live descendant of process $1, found through /proc in one pass.
descendants() {
  local -A children=()
  local f line rest ppid p c
  for f in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$f" || continue
    rest=${line##*) }  # "state ppid ...", after the command name
    ppid=${rest#* }
    children[${ppid%% *}]+=" ${line%% *}"
  done
  local todo=("$1")
  while ((${#todo[@]})); do
    p=${todo[-1]}
    unset 'todo[-1]'
    for c in ${children[$p]:-}; do
      echo "$c"
      todo+=("$c")
    done
  done
}

# Kills process $1 and everything below it (a server, its per-connection
# processes and their shells). Stops them all first, so that nothing forks
# or is reparented while the tree is collected.
stop_process_tree() {
  local pids p
  kill -STOP "$1" 2>/dev/null || return 0
  pids=$(descendants "$1" || true)
  for p in $pids; do kill -STOP "$p" 2>/dev/null || true; done
  for p in "$1" $pids; do kill -KILL "$p" 2>/dev/null || true; done
  wait "$1" 2>/dev/null || true
}

# The TCP sockets listening on this machine, one "address:port" a line.
listening_sockets() {
  local file local_address state a
  for file in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$file" ] || continue
    while read -r _ local_address _ state _; do
      [ "$state" = 0A ] || continue
      a=${local_address%:*}
      if [ ${#a} -eq 8 ]; then  # IPv4, its bytes in host order
        a=$((16#${a:6:2})).$((16#${a:4:2})).$((16#${a:2:2})).$((16#${a:0:2}))
      fi
      echo "$a:$((16#${local_address##*:}))"
    done < <(tail -n +2 "$file")
  done | sort
}

# What the scripts must leave as they found it: the accounts and the
# listening sockets.
machine_state() {
  echo "accounts:"
  getent passwd | sort
  echo "listening sockets:"
  listening_sockets
}

# sshd needs /run/sshd. Sets made_run_sshd when this makes it.
make_run_sshd() {
  [ -d /run/sshd ] && return 0
  mkdir -p /run/sshd
  made_run_sshd=1
}

# Removes /run/sshd again if make_run_sshd made it and no sshd runs now.
remove_run_sshd() {
  [ -n "${made_run_sshd:-}" ] || return 0
  local f line
  for f in /proc/[0-9]*/stat; do
    { line=$(<"$f"); } 2>/dev/null || continue
    # "pid (comm) state ...": a live sshd still needs the directory.
    [[ $line == *"(sshd) "[!Z]* ]] && return 0
  done
  rmdir /run/sshd 2>/dev/null || true
}

# Starts sshd with config $1 on 127.0.0.1 port $2, in the foreground as a
# child of this shell, killed by the kernel should this shell die before it
# cleans up; waits until it listens. Sets sshd_pid. Fails if it cannot
# listen there (the log is in $1.log).
start_sshd() {
  make_run_sshd
  /usr/sbin/sshd -t -f "$1"
  : >"$1.log"
  setpriv --pdeathsig KILL -- /usr/sbin/sshd -D -f "$1" -E "$1.log" 9>&- &
  sshd_pid=$!
  local _
  for _ in $(seq 600); do  # 30 s at most
    grep -q "Server listening on 127.0.0.1 port $2\." "$1.log" && return 0
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.05
  done
  stop_process_tree "$sshd_pid"
  sshd_pid=
  return 1
}
