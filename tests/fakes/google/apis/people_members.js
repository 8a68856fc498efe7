// Contact group membership as People keeps it: a person's memberships name its groups, a new
// contact always joins myContacts, and a group's members are the contacts that name it.
'use strict';
const { ApiError } = require('../lib/util');

const MY_CONTACTS = 'contactGroups/myContacts';

function membershipOf(resourceName) {
  return { contactGroupMembership: { contactGroupId: resourceName.slice('contactGroups/'.length), contactGroupResourceName: resourceName } };
}

function groupOf(user, resourceName) {
  return user.people.contactGroups.find((g) => g.resourceName === resourceName);
}

// The memberships a new contact gets from the ones it asks for; a group that does not exist is
// refused. The refusal's text is not confirmed against People.
function memberships(user, person) {
  const names = [MY_CONTACTS];
  for (const m of person.memberships || []) {
    const cgm = m.contactGroupMembership;
    if (!cgm) continue;
    const name = cgm.contactGroupResourceName || (cgm.contactGroupId !== undefined ? 'contactGroups/' + cgm.contactGroupId : undefined);
    if (!name || !groupOf(user, name)) {
      throw new ApiError(400, `Contact group not found: ${name}.`, 'invalid', { status: 'INVALID_ARGUMENT', noErrors: true });
    }
    if (!names.includes(name)) names.push(name);
  }
  return names.map(membershipOf);
}

// Counts the new contact in its user groups (the lists carry memberCount).
function join(user, person) {
  for (const m of person.memberships) {
    const group = groupOf(user, m.contactGroupMembership.contactGroupResourceName);
    if (group && group.groupType === 'USER_CONTACT_GROUP') group.memberCount = (group.memberCount || 0) + 1;
  }
}

function members(user, group) {
  return user.people.connections.filter((p) => (p.memberships || []).some((m) =>
    m.contactGroupMembership && m.contactGroupMembership.contactGroupResourceName === group.resourceName));
}

module.exports = { memberships, join, members, groupOf };
