#!/bin/sh
# Plays the demo on the simulated card.
set -e
BUILD=${1:-build}
echo "no demo yet" >&2
