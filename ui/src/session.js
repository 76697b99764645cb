/** The session record handed to the back end, with a freshly refreshed token. */
export async function buildSession(user, getIdToken) {
  const authToken = await getIdToken();
  return {
    authToken,
    uid: user.uid,
    ...(user.email ? { email: user.email } : {}),
    issuedAt: Date.now(),
  };
}
