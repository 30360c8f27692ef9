#!/usr/bin/env bash
# One task of a batch split across machines: pelmora on the words of one list.
#
#   pelmora-task.sh [pelmora's options...]
#
# The list is list.NNNN in the working folder, NNNN being the task's index: Slurm's
# SLURM_ARRAY_TASK_ID in a job array, or JOB_COMPLETION_INDEX in a Kubernetes
# Indexed Job. The lists hold one picture per line, best as ./name so that no name
# is taken as an option. The task works its pictures on SLURM_CPUS_PER_TASK (or
# CPUS) workers.
#
# Exit status: pelmora's with --posix-status: 0 when every word did its job, 2 when a
# word failed, anything else for a failure of pelmora or of the task; a scheduler
# marks the task failed on any status but 0.
#SBATCH --job-name=pelmora
#SBATCH --cpus-per-task=8
#SBATCH --output=pelmora-%A_%a.log
set -u
index=${SLURM_ARRAY_TASK_ID:-${JOB_COMPLETION_INDEX:-}}
if [ -z "$index" ]; then
  echo "pelmora-task.sh: neither SLURM_ARRAY_TASK_ID nor JOB_COMPLETION_INDEX is set" >&2
  exit 64
fi
list=$(printf 'list.%04d' "$index")
if ! mapfile -t pictures < "$list"; then
  echo "pelmora-task.sh: cannot read $list" >&2
  exit 66
fi
[ ${#pictures[@]} -eq 0 ] && exit 0  # an empty list has nothing to do
# Options first, then "--": a picture named like a long option stays a picture.
exec pelmora --posix-status --quiet --jobs="${SLURM_CPUS_PER_TASK:-${CPUS:-1}}" "$@" -- "${pictures[@]}"
