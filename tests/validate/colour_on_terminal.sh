#!/bin/sh
# validate's text report on a terminal (a pseudo-terminal from script(1)):
# coloured verdicts by default, none with NO_COLOR set, colour again with
# --color=always. Usage: colour_on_terminal.sh SEM_HOST MODULE
set -u
tool=$1 module=$2
esc=$(printf '\033')
on_terminal() { script -qec "'$tool' validate '$module' --only 'descriptor.*' $1" /dev/null; }
on_terminal "" | grep -q "${esc}\[32mpass${esc}\[0m" || { echo "no colour on a terminal"; exit 1; }
NO_COLOR=1 on_terminal "" | grep -q "$esc" && { echo "colour with NO_COLOR set"; exit 1; }
NO_COLOR=1 on_terminal "--color=always" | grep -q "$esc" || { echo "no colour with --color=always"; exit 1; }
on_terminal "--color=never" | grep -q "$esc" && { echo "colour with --color=never"; exit 1; }
exit 0
