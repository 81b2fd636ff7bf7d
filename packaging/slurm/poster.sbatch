#!/bin/bash
# A poster as a Slurm array: task K of N renders band K of N of the picture's rows as
# FILE.K-of-N.png beside FILE.png, in a folder every node sees; assemble.sbatch,
# submitted to run after every task has succeeded, joins them:
#
#   bands=$(sbatch --parsable --array=0-7 poster.sbatch poster.png --size 20000x15000 --limit 2000)
#   sbatch --dependency=afterok:$bands assemble.sbatch poster.png
#
# The first argument is the picture, the rest go to fernol-render as they are. --max-mb
# then weighs one band, not the picture. FERNOL_RENDER names the program if it is not
# on the PATH.
#SBATCH --job-name=fernol-poster
#SBATCH --array=0-3
#SBATCH --cpus-per-task=1
#SBATCH --output=fernol-poster-%A_%a.out
set -euo pipefail
out=${1:?give the picture first, such as poster.png}
shift
exec "${FERNOL_RENDER:-fernol-render}" --part env --out "$out" "$@"
