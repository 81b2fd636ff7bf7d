#!/bin/bash
# Joins the bands of a poster (poster.sbatch) into the whole picture, checking that
# every band is there once and all belong to the same view and size. It holds one row
# at a time, whatever the picture's size. Submit it after the bands:
#
#   sbatch --dependency=afterok:$bands assemble.sbatch poster.png
#
# FERNOL_RENDER names the program if it is not on the PATH.
#SBATCH --job-name=fernol-assemble
#SBATCH --cpus-per-task=1
#SBATCH --output=fernol-assemble-%j.out
set -euo pipefail
exec "${FERNOL_RENDER:-fernol-render}" --assemble "${1:?give the picture, such as poster.png}"
