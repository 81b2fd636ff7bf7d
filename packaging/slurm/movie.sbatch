#!/bin/bash
# A zoom sequence as a Slurm array: each task renders its share of the frames (frames
# K, K+N, K+2N, ... for task K of N, so every task gets shallow and deep ones) into
# one folder that every node sees; task 0 also writes the manifest frames.tsv.
#
#   sbatch --array=0-15 movie.sbatch zoom/ --frames 480 --size 1920x1080 --limit 3000 \
#       --to-center -0.743643887037151,0.13182590420533 --to-width 1e-10
#
# The first argument is the folder of frames, the rest go to fernol-render as they are
# (--help lists them). A task that fails or is requeued writes the same files again,
# each whole or not at all. FERNOL_RENDER names the program if it is not on the PATH.
#SBATCH --job-name=fernol-movie
#SBATCH --array=0-3
#SBATCH --cpus-per-task=1
#SBATCH --output=fernol-movie-%A_%a.out
set -euo pipefail
out=${1:?give the folder of frames first, such as zoom/}
shift
exec "${FERNOL_RENDER:-fernol-render}" --part env --out "$out" "$@"
