# Finds clicks in sox's text form of a stereo file ("-t dat": two lines of
# comments, then time, left, right per frame): a one-sample difference above
# 0.02 of full scale that is more than three times every other difference
# within 9 samples of it on the same side. A smooth sound, however high,
# changes by similar amounts from sample to sample; a step stands alone.
# Prints the count, the largest and the time of the first; exits 1 when
# there is any.
function step(side, k,   v) {
  v = value[side, k % 32] - value[side, (k - 1) % 32]
  return v < 0 ? -v : v
}
NR > 2 {
  frame++
  value[0, frame % 32] = $2
  value[1, frame % 32] = $3
  seconds[frame % 32] = $1
  if (frame <= 20) next
  centre = frame - 10
  for (side = 0; side < 2; side++) {
    d = step(side, centre)
    if (d <= 0.02) continue
    around = 0
    for (k = centre - 9; k <= centre + 9; k++)
      if (k != centre && step(side, k) > around) around = step(side, k)
    if (d > 3 * around) {
      if (count == 0) first = seconds[centre % 32]
      count++
      if (d > largest) largest = d
    }
  }
}
END {
  if (count == 0) { print "no isolated steps"; exit 0 }
  printf "%d isolated steps, the largest %.3f of full scale, the first at %.4f s\n", count, largest, first
  exit 1
}
